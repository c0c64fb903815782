// Run once per locale by CTest, with LC_ALL and ZORVO_EXPECTED_LOCALE set (see CMakeLists.txt).
#include "tests/support/TempDir.h"
#include "tests/util/TextTestSupport.h"
#include "util/ULog.h"
#include "util/UString.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Both checks run on each text, so a date row also proves that the text is not taken for a number,
// and the other way round.
struct RegionalCase {
    const char16_t* text;
    bool isDate;
    bool isNumber;
};

struct Region {
    std::vector<RegionalCase> cases;
    // Regular expression for the time stamp of a log line, anchored at both ends so that no extra
    // text passes.
    const char* stampPattern;
};

const std::map<std::string, Region>& Regions() {
    // Built on the first call and kept until the program ends, so pointers into it stay valid. The
    // 29/02/00 rows tell 2000 from 1900: 2000 was a leap year and 1900 was not, so the date exists
    // only with the later century. 29/02/01 is refused because 2001 has no such day.
    static const std::map<std::string, Region> regions = {
        {"pt_BR",
         {{
              {u"31/12/2024", true, false},
              {u"1/2/2024", true, false},
              {u"01/02/24", true, false},
              {u"29/02/2024", true, false},
              {u"31/02/2024", false, false},
              {u"29/02/2023", false, false},
              {u"29/02/00", true, false}, // two-digit years stand for 2000 to 2099
              {u"29/02/01", false, false},
              {u"12/31/2024", false, false},
              {u"2024-12-31", false, false},
              {u"31.12.2024", false, false},
              {u"1,5", false, true},
              {u"-2", false, true},
              {u"1234,56", false, true},
              {u"1,5e3", false, true},
              {u"1.5", false, false},
              {u"1.234,56", false, false}, // no group separators
              {u"", false, false},
          },
          R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$)"}},
        {"en_US",
         {{
              {u"12/31/2024", true, false},
              {u"12/31/24", true, false},
              {u"2/29/2024", true, false},
              {u"2/29/00", true, false},
              {u"31/12/2024", false, false},
              {u"1.5", false, true},
              {u"-0.25", false, true},
              {u"1,5", false, false},
              {u"1,234.5", false, false},
              {u"", false, false},
          },
          R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$)"}},
        {"de_DE",
         {{
              {u"31.12.2024", true, false},
              {u"31.12.24", true, false},
              {u"1.2.2024", true, false},
              {u"30.02.2024", false, false},
              {u"29.02.00", true, false},
              {u"31/12/2024", false, false},
              {u"1,5", false, true},
              {u"1.5", false, false},
              {u"", false, false},
          },
          R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$)"}},
    };
    return regions;
}

// The region these settings select, checked against what CTest asked for.
const Region* CurrentRegion() {
    const std::string name = QLocale::system().name().toStdString();
    const auto found = Regions().find(name);
    return found == Regions().end() ? nullptr : &found->second;
}

// Finds the rows for the current locale before each test. A failed assertion or a skip in SetUp
// keeps the test body from running, so the bodies can use region without a null check.
class RegionalFormat : public testing::Test {
protected:
    void SetUp() override {
        const QByteArray expected = qgetenv("ZORVO_EXPECTED_LOCALE");
        // Without the variable, as in a run by hand, whatever locale the system has is accepted.
        // With it, a locale that did not take effect fails the test instead of quietly checking
        // another region's rows.
        if (!expected.isEmpty()) {
            ASSERT_EQ(QLocale::system().name().toStdString(), expected.toStdString());
        }
        region = CurrentRegion();
        if (!region)
            GTEST_SKIP() << "no cases for " << QLocale::system().name().toStdString();
    }
    const Region* region = nullptr;
};

TEST_F(RegionalFormat, DatesAndNumbersFollowTheRegionalSettings) {
    for (const RegionalCase& c : region->cases) {
        SCOPED_TRACE(Q(c.text).toStdString());
        EXPECT_EQ(TString::IsDate(Q(c.text)), c.isDate);
        EXPECT_EQ(TString::IsNumber(Q(c.text)), c.isNumber);
    }
}

TEST_F(RegionalFormat, LogStampsUseTheRegionalSeparators) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // The temporary TLog is destroyed at the end of this statement, before the file is read back.
    TLog(path, 1000).make(QStringLiteral("x"));
    const QString line = QString::fromUtf8(TempDir::read(path));
    ASSERT_TRUE(line.endsWith(QStringLiteral("\tx\r\n"))) << line.toStdString();
    // Drops the four characters tab, x, CR and LF, which the assertion above has just confirmed. A
    // line of 23 characters leaves a stamp of 19, such as 31/12/2024 10:20:30.
    const QString stamp = line.left(line.size() - 4);
    EXPECT_TRUE(
        QRegularExpression(QString::fromLatin1(region->stampPattern)).match(stamp).hasMatch())
        << stamp.toStdString();
}

} // namespace

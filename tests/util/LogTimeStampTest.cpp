#include "util/ULog.h"

#include <gtest/gtest.h>

namespace {

struct StampCase {
    const char* locale;
    const char* stamp;
};

class LogTimeStamps : public testing::TestWithParam<StampCase> {};

// The same stamp heads the window's log lines: any locale can be passed in, so separators other
// than "/" and ":" are covered without running the process under that locale.
TEST_P(LogTimeStamps, UseTheLocalesSeparatorsWithDayFirstAnd24Hours) {
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(TLog::TimeStamp(at, QLocale(QString::fromUtf8(GetParam().locale))).toStdString(),
              GetParam().stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LogTimeStamps,
    testing::Values(
        StampCase{"pt_BR", "05/03/2024 14:07:09"},
        // Month first and a 12-hour clock in the locale do not change the layout.
        StampCase{"en_US", "05/03/2024 14:07:09"}, StampCase{"de_DE", "05.03.2024 14:07:09"},
        StampCase{"nb_NO", "05.03.2024 14:07:09"}, StampCase{"fi_FI", "05.03.2024 14.07.09"},
        StampCase{"da_DK", "05.03.2024 14.07.09"}, StampCase{"sv_SE", "05-03-2024 14:07:09"},
        // A separator behind an invisible direction mark.
        StampCase{"ar_EG", "05/03/2024 14:07:09"},
        // The hour after the AM/PM field; a quoted "h" is no separator.
        StampCase{"ko_KR", "05.03.2024 14:07:09"}, StampCase{"fr_CA", "05-03-2024 14:07:09"}),
    [](const auto& info) { return std::string(info.param.locale); });

TEST(LogTimeStamp, PadsEveryFieldAndTheYear) {
    const QDateTime at(QDate(987, 1, 2), QTime(0, 0, 0));
    EXPECT_EQ(TLog::TimeStamp(at, QLocale(QStringLiteral("pt_BR"))), "02/01/0987 00:00:00");
}

} // namespace

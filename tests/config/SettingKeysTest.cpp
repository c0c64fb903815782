#include "config/USettingKeys.h"
#include "util/UErrors.h"

#include <gtest/gtest.h>

namespace {

// A settings table with a key of each kind: one the format always had, two added later.
struct TSample {
    QString name;
    qint32 retries = 0;
    bool paused = false;
};

std::vector<TSettingKey> Keys(TSample& s) {
    using enum TKeyPresence;
    return {
        {"first", "name", &s.name, QStringLiteral("nome"), Required},
        {"first", "retries", &s.retries, 3, Optional},
        {"second", "paused", &s.paused, true, Optional},
    };
}

QString Fields(const TSample& s) {
    return QStringLiteral("%1|%2|%3").arg(s.name).arg(s.retries).arg(s.paused);
}

// An optional key that a file lacks takes its default, even with its whole section missing; one
// that the file holds is read and converted as a required one would be; a missing required key
// stops the read, naming it, with the fields before it already set.
TEST(SettingKeys, OptionalKeysTakeTheirDefaultsAndRequiredOnesMustBeThere) {
    const struct {
        const char* name;
        QByteArray json;
        QString fields;
        QString failure;
    } cases[] = {
        {"every key",
         R"({"first": {"name": "a", "retries": 7}, "second": {"paused": false}})",
         "a|7|0",
         {}},
        {"no optional key", R"({"first": {"name": "a"}})", "a|3|1", {}},
        {"a section that is no object", R"({"first": {"name": "a"}, "second": 1})", "a|3|1", {}},
        {"converted",
         R"({"first": {"name": 5, "retries": "8"}, "second": {"paused": "TRUE"}})",
         "5|8|1",
         {}},
        {"no required key", R"({"first": {"retries": 7}})", "|0|0", "Value 'name' not found"},
        {"an optional key that is wrong", R"({"first": {"name": "a", "retries": "x"}})", "a|0|0",
         "'x' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSample sample;
        QString failure;
        try {
            ReadSettingKeys(ParseJson(c.json, 2), Keys(sample));
        } catch (const EZorvoError& e) {
            failure = e.message();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(Fields(sample), c.fields);
    }
}

// The keys are written in the table's order, one object per section, and read back alike; a new
// file's values are the table's defaults.
TEST(SettingKeys, DefaultsAreWrittenSectionBySectionAndReadBack) {
    TSample sample;
    SetSettingDefaults(Keys(sample));
    EXPECT_EQ(Fields(sample), QStringLiteral("nome|3|1"));
    TJsonLayoutWriter writer;
    WriteSettingKeys(Keys(sample), writer);
    EXPECT_EQ(writer.ToUtf8(), QByteArray("{\r\n"
                                          "    \"first\": {\r\n"
                                          "        \"name\": \"nome\",\r\n"
                                          "        \"retries\": 3\r\n"
                                          "    },\r\n"
                                          "    \"second\": {\r\n"
                                          "        \"paused\": true\r\n"
                                          "    }\r\n"
                                          "}\r\n"));
    TSample read;
    ReadSettingKeys(ParseJson(writer.ToUtf8(), 2), Keys(read));
    EXPECT_EQ(Fields(read), Fields(sample));
}

} // namespace

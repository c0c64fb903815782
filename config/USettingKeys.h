#pragma once

#include "config/UJsonReader.h"
#include "config/UJsonWriter.h"

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include <type_traits>
#include <variant>
#include <vector>

// Whether a settings file must hold a key. The keys of the first file format are required, as
// every file has them; a key added since is optional, so that an older file still loads.
enum class TKeyPresence { Required, Optional };

// One key of the settings file bound to the field that holds it in memory: the object it stands
// in, its name, its type (the field's), the value a new file gets and whether a file must have it.
struct TSettingKey {
    using Field = std::variant<QString*, qint32*, bool*>;
    using Value = std::variant<QString, qint32, bool>;

    template <typename T>
    TSettingKey(const char* sectionName, const char* keyName, T* boundField,
                std::type_identity_t<T> newFileValue, TKeyPresence keyPresence)
        : section(QLatin1String(sectionName)), key(QLatin1String(keyName)), field(boundField),
          defaultValue(std::move(newFileValue)), presence(keyPresence) {}

    QLatin1String section;
    QLatin1String key;
    Field field;
    Value defaultValue;
    TKeyPresence presence;
};

// Takes every key from root in the table's order, each field assigned as soon as it is read, so
// the first key that cannot be read stops the load with the fields before it set. A missing
// required key, or a section that is missing or not an object, fails with "Value '<key>' not
// found"; a missing optional key takes its default. A value of another type is converted or
// fails as EConvertError names it. root is an object.
void ReadSettingKeys(const TJsonValue& root, const std::vector<TSettingKey>& keys);

// Writes the keys in the table's order, one object per section: a section's keys stand together.
void WriteSettingKeys(const std::vector<TSettingKey>& keys, TJsonLayoutWriter& writer);

// Every field to the value a new file gets.
void SetSettingDefaults(const std::vector<TSettingKey>& keys);

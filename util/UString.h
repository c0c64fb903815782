#pragma once

#include <QString>
#include <QStringList>

// The static text-utility class. Text is UTF-16; positions the callers speak of count from 1.
class TString {
public:
    TString() = delete;

    // Field pIndex (from 1) of pDadosStr cut at pSeparator; a separator between double quotes
    // does not cut and the quotes stay in the field. Never throws: the empty text when there is
    // no such field.
    static QString GetValueFromSplit(const QString& pDadosStr, const QString& pSeparator,
                                     int pIndex) noexcept;
};

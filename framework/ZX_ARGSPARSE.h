// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "zx_error.h"

#include <QHash>
#include <QString>
#include <QStringList>

// Command-line key table. Every argument that begins with "-" is a key; the
// arguments after it, up to the next key, are its values (trimmed). Keys are
// compared exactly. Taking an option removes it, so each is read once. The
// values as given are kept beside the trimmed ones, for a caller to whom the
// trimming would change a value's meaning (a path names another file).
class ZX_ARGSPARSE : public zx_error
{
public:
    // Parses the whole command line, program path first.
    explicit ZX_ARGSPARSE(const QStringList &qslArgs);

    void parseArgs(const QStringList &qslArgs);

    bool exists(const QString &qsKey);

    // Removes the key and its values; true when it was there.
    bool removeKey(const QString &qsKey);

    // Takes a switch: true when given (its values are dropped with it).
    bool getAloneArg(const QString &qsKey);

    // Takes an option with all its values. Returns 0; -19 when absent
    // (qslValues untouched); -20 when given without a value (key kept).
    int getArgStringList(const QString &qsKey, QStringList &qslValues);

    // Takes an option with exactly one value; qsValue is qsDefault unless 0 is
    // returned. -19 absent, -20 no value (key kept), -23 several values
    // (key consumed).
    int getArgString(const QString &qsKey, QString &qsValue, const QString &qsDefault);

    // The key's values as given, untrimmed; empty when absent. Takes nothing.
    QStringList rawValues(const QString &qsKey) const;

    // True when the key is there and trimming changed one of its values
    // (white space as QString::trimmed() sees it, CR and LF included, at
    // either end). Takes nothing.
    bool isValueTrimmed(const QString &qsKey) const;

private:
    QHash<QString, QStringList> qhKeys;
    QHash<QString, QStringList> qhRawValues; // the same values before trimming
};

// SPDX-License-Identifier: Apache-2.0
// The argument parser on any argument list and any sequence of queries,
// judged by a model of its rules written here: every argument that begins
// with "-" is a key, the arguments after it up to the next key are its
// values, trimmed, and a later occurrence replaces an earlier one. Each
// query must give what the model gives: exists and rawValues as the table
// holds; getAloneArg true exactly when the key is there; getArgStringList 0
// with the trimmed values, -19 when absent (list untouched, no message),
// -20 when without a value (key kept, "ERROR: <key> need more params");
// getArgString 0 with the one value, -19, -20, or -23 with several
// ("WARNING: more params to <key>", key taken), the default unless 0; a
// success leaves the error record as it was. Every value handed back is one
// of the arguments after trimming, and a key once taken is gone: the next
// query finds nothing.
//
// The input: a script, up to its first zero byte, then the arguments, each
// ended by a zero byte. Each script byte picks an operation (low 3 bits) and
// a key (the rest) from four fixed ones and up to 60 distinct arguments,
// values included (a query for a value finds nothing).
// After the script each of these keys is taken once more, so that each
// operation's property runs on every key it holds, and must then be gone.
#include "ZX_ARGSPARSE.h"

#include <QHash>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

[[noreturn]] void fail(const char *what, const QString &qsKey)
{
    std::fprintf(stderr, "fuzz_argsparse: %s (key \"%s\")\n", what, qsKey.toUtf8().constData());
    std::abort();
}

// White space at either end removed, white space being what QChar::isSpace
// says it is.
QString trimmedModel(const QString &qs)
{
    int first = 0, last = qs.size();
    while (first < last && qs.at(first).isSpace())
        ++first;
    while (last > first && qs.at(last - 1).isSpace())
        --last;
    return qs.mid(first, last - first);
}

QStringList trimmedModel(const QStringList &qsl)
{
    QStringList out;
    for (const QString &qs : qsl)
        out << trimmedModel(qs);
    return out;
}

// The key table by the rules, as the arguments were given (untrimmed).
QHash<QString, QStringList> modelTable(const QStringList &qslArgs)
{
    QHash<QString, QStringList> table;
    QString qsKey;
    bool inKey = false;
    for (const QString &qsArg : qslArgs) {
        if (qsArg.startsWith(QLatin1Char('-'))) {
            qsKey = qsArg;
            inKey = true;
            table[qsKey] = QStringList();
        } else if (inKey) {
            table[qsKey] << qsArg;
        }
    }
    return table;
}

struct Model {
    QHash<QString, QStringList> table;
    QStringList qslTrimmedArgs; // every argument after trimming
    int i32Code = 0;
    QString qsMessage;
};

void checkRecord(const ZX_ARGSPARSE &parser, const Model &model, const QString &qsKey)
{
    if (parser.i32Code != model.i32Code || parser.getErrorMessage() != model.qsMessage)
        fail("the error record is not the last failure's", qsKey);
}

void checkValues(const QStringList &qslValues, const Model &model, const QString &qsKey)
{
    for (const QString &qs : qslValues) {
        if (!model.qslTrimmedArgs.contains(qs))
            fail("a value is none of the arguments after trimming", qsKey);
    }
}

// A key just taken is gone: exists says so and a second query finds nothing.
void checkGone(ZX_ARGSPARSE &parser, const QString &qsKey)
{
    QStringList qslUntouched{QStringLiteral("untouched")};
    if (parser.exists(qsKey) || parser.getArgStringList(qsKey, qslUntouched) != -19
        || qslUntouched != QStringList{QStringLiteral("untouched")})
        fail("a key taken is still there", qsKey);
}

// One operation on the parser and on the model, compared.
void query(ZX_ARGSPARSE &parser, Model &model, unsigned operation, const QString &qsKey)
{
    const bool present = model.table.contains(qsKey);
    const QStringList qslRaw = model.table.value(qsKey);
    const QStringList qslTrimmed = trimmedModel(qslRaw);
    switch (operation) {
    case 0:
        if (parser.exists(qsKey) != present)
            fail("exists is wrong", qsKey);
        break;
    case 1:
        if (parser.rawValues(qsKey) != qslRaw || parser.isValueTrimmed(qsKey) != (qslRaw != qslTrimmed))
            fail("rawValues or isValueTrimmed is wrong", qsKey);
        break;
    case 2:
    case 3: {
        const bool bGot = operation == 2 ? parser.getAloneArg(qsKey) : parser.removeKey(qsKey);
        if (bGot != present)
            fail("getAloneArg or removeKey is wrong", qsKey);
        model.table.remove(qsKey);
        checkGone(parser, qsKey);
        break;
    }
    case 4:
    case 5: {
        QStringList qslValues{QStringLiteral("untouched")};
        const int i32Got = parser.getArgStringList(qsKey, qslValues);
        const int i32Expected = !present ? -19 : qslRaw.isEmpty() ? -20 : 0;
        if (i32Got != i32Expected)
            fail("getArgStringList's code is wrong", qsKey);
        if (i32Expected == -19 && qslValues != QStringList{QStringLiteral("untouched")})
            fail("getArgStringList touched the list of an absent key", qsKey);
        if (i32Expected != -19) {
            if (qslValues != qslTrimmed)
                fail("getArgStringList's values are not the arguments trimmed", qsKey);
            checkValues(qslValues, model, qsKey);
        }
        if (i32Expected == -20) {
            model.i32Code = -20;
            model.qsMessage = QStringLiteral("ERROR: %1 need more params").arg(qsKey);
            if (!parser.exists(qsKey))
                fail("a key without a value was taken", qsKey);
        }
        checkRecord(parser, model, qsKey);
        if (i32Expected == 0) {
            model.table.remove(qsKey);
            checkGone(parser, qsKey);
        }
        break;
    }
    default: {
        const QString qsDefault = QStringLiteral("<default>");
        QString qsValue = QStringLiteral("<before>");
        const int i32Got = parser.getArgString(qsKey, qsValue, qsDefault);
        const int i32Expected = !present ? -19 : qslRaw.isEmpty() ? -20 : qslRaw.size() > 1 ? -23 : 0;
        if (i32Got != i32Expected)
            fail("getArgString's code is wrong", qsKey);
        if (qsValue != (i32Expected == 0 ? qslTrimmed.first() : qsDefault))
            fail("getArgString's value is wrong", qsKey);
        if (i32Expected == 0)
            checkValues(QStringList{qsValue}, model, qsKey);
        if (i32Expected == -20) {
            model.i32Code = -20;
            model.qsMessage = QStringLiteral("ERROR: %1 need more params").arg(qsKey);
            if (!parser.exists(qsKey))
                fail("a key without a value was taken", qsKey);
        } else if (i32Expected == -23) {
            model.i32Code = -23;
            model.qsMessage = QStringLiteral("WARNING: more params to %1").arg(qsKey);
        }
        checkRecord(parser, model, qsKey);
        if (i32Expected == 0 || i32Expected == -23) {
            model.table.remove(qsKey);
            checkGone(parser, qsKey);
        }
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int scriptEnd = input.indexOf('\0');
    if (scriptEnd < 0)
        return 0;
    const QByteArray script = input.left(scriptEnd);
    QStringList qslArgs{QStringLiteral("program")};
    QList<QByteArray> pieces = input.mid(scriptEnd + 1).split('\0');
    pieces.removeLast(); // what follows the last zero byte is no argument
    for (const QByteArray &piece : pieces)
        qslArgs << QString::fromUtf8(piece);

    Model model;
    model.table = modelTable(qslArgs);
    for (const QString &qs : qslArgs)
        model.qslTrimmedArgs << trimmedModel(qs);
    QStringList qslKeys{QStringLiteral("-o"), QStringLiteral("--output"), QStringLiteral("-"),
                        QStringLiteral("program")};
    for (const QString &qs : qslArgs) {
        if (qslKeys.size() < 64 && !qslKeys.contains(qs))
            qslKeys << qs;
    }

    ZX_ARGSPARSE parser(qslArgs);
    checkRecord(parser, model, QString());
    for (const char c : script) {
        const unsigned byte = static_cast<unsigned char>(c);
        query(parser, model, byte & 7, qslKeys.at(int(byte >> 3) % qslKeys.size()));
    }
    // Each key once more, by an operation that takes it: the two that take
    // values first, then the switch for one left without a value.
    for (int i = 0; i < qslKeys.size(); ++i) {
        query(parser, model, 1, qslKeys.at(i));
        query(parser, model, i % 2 == 0 ? 6 : 4, qslKeys.at(i));
        query(parser, model, 2, qslKeys.at(i));
    }
    // Keys past the first 60 distinct arguments are never queried and stay.
    for (const QString &qsKey : qslKeys) {
        if (model.table.contains(qsKey))
            fail("a key left after it was taken", qsKey);
    }
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// The argument parser's key table and its take-once operations.
#include "ZX_ARGSPARSE.h"

#include <QtTest>

namespace
{
// The parser is given the whole argument vector, so each row needs a program path in front, as a
// real process would have.
QStringList cmd(const QStringList &qslArgs)
{
    return QStringList{QStringLiteral("/usr/bin/emberwrap")} + qslArgs;
}
} // namespace

// The return codes pinned here are 0 for a value taken, -19 for a key that is not there, -20 for a
// key without a value and -23 for several values where one was asked for. Success and -23 take the
// key out of the table; -20 leaves it in, so a caller can still find it.
class TestArgsParse : public QObject
{
    Q_OBJECT

private slots:
    // One row per command line: what getArgStringList finds under one key,
    // and whether the key is still there afterwards.
    void keyTable_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("values");
        // False both for a key that was taken and for one that was never there; code tells the two
        // apart.
        QTest::addColumn<bool>("existsAfter");

        const QStringList none;
        QTest::newRow("value of -i") << cmd({"-i", "a.txt", "-o", "b.bin"}) << "-i" << 0
                                     << QStringList{"a.txt"} << false;
        QTest::newRow("value of -o") << cmd({"-i", "a.txt", "-o", "b.bin"}) << "-o" << 0
                                     << QStringList{"b.bin"} << false;
        // The path has no leading dash and no key before it, so it is neither a key nor a value.
        QTest::newRow("program path is no key")
            << cmd({"-i", "a.txt"}) << "/usr/bin/emberwrap" << -19 << none << false;
        // The next argument starts with a dash and so opens a key of its own, which leaves
        // --output with nothing.
        QTest::newRow("key followed by key has no value")
            << cmd({"--output", "-o", "x"}) << "--output" << -20 << none << true;
        QTest::newRow("value after second key")
            << cmd({"--output", "-o", "x"}) << "-o" << 0 << QStringList{"x"} << false;
        // A key collects each argument up to the next key, so c belongs to -i as well.
        QTest::newRow("values trimmed, inner blank kept")
            << cmd({"-i", " a b ", "c"}) << "-i" << 0 << QStringList{"a b", "c"} << false;
        // The second -i starts a new list; the values are not joined into a, b.
        QTest::newRow("later occurrence replaces earlier")
            << cmd({"-i", "a", "-i", "b"}) << "-i" << 0 << QStringList{"b"} << false;
        QTest::newRow("keys are case-sensitive")
            << cmd({"--Output", "x"}) << "--output" << -19 << none << false;
        // Nothing is split at the equals sign: the whole text is the key, and as no argument
        // follows it the code is -20.
        QTest::newRow("key=value is one key")
            << cmd({"--info=a.txt"}) << "--info=a.txt" << -20 << none << true;
        // An empty string counts as a value, hence 0 and a list of one, not -20.
        QTest::newRow("empty argument is an empty value")
            << cmd({"-i", ""}) << "-i" << 0 << QStringList{""} << false;
        QTest::newRow("empty argument before first key ignored")
            << cmd({"", "-i", "v"}) << "-i" << 0 << QStringList{"v"} << false;
        // The raw argument starts with a blank, so it is a value; only then is it trimmed to -x,
        // which looks like a key but is none.
        QTest::newRow("dash tested before trimming")
            << cmd({"-i", " -x"}) << "-i" << 0 << QStringList{"-x"} << false;
        QTest::newRow("lone dash is a key") << cmd({"-", "v"}) << "-" << 0 << QStringList{"v"} << false;
        // The table holds the key with its blank, so a lookup without the blank finds nothing.
        QTest::newRow("key is not trimmed") << cmd({"-i ", "v"}) << "-i" << -19 << none << false;
    }

    void keyTable()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, key);
        QFETCH(int, code);
        QFETCH(QStringList, values);
        QFETCH(bool, existsAfter);

        ZX_ARGSPARSE parser(args);
        // A marker in the output list shows whether the call wrote to it: -19 must leave it alone,
        // while -20 must empty it.
        QStringList qslGot{"untouched"};
        QCOMPARE(parser.getArgStringList(key, qslGot), code);
        if (code == -19)
            QCOMPARE(qslGot, QStringList{"untouched"});
        else
            QCOMPARE(qslGot, values);
        QCOMPARE(parser.exists(key), existsAfter);
    }

    // The values as given, kept beside the trimmed ones, and whether the
    // trimming changed one: asking takes nothing; taking the key drops both.
    void rawValuesBesideTrimmed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("raw");
        QTest::addColumn<bool>("trimmed");

        QTest::newRow("blank at the end")
            << cmd({"-o", "out.bin "}) << "-o" << QStringList{"out.bin "} << true;
        QTest::newRow("CR of a CRLF line") << cmd({"-o", "crlf\r"}) << "-o" << QStringList{"crlf\r"} << true;
        QTest::newRow("LF") << cmd({"-o", "\nx"}) << "-o" << QStringList{"\nx"} << true;
        QTest::newRow("leading tab") << cmd({"-i", "\ta"}) << "-i" << QStringList{"\ta"} << true;
        // U+00A0 counts as white space for QString::trimmed(), so it goes like an ordinary blank.
        QTest::newRow("no-break space") << cmd({"-i", QString("a") + QChar(0xA0)}) << "-i"
                                        << QStringList{QString("a") + QChar(0xA0)} << true;
        QTest::newRow("inner blank") << cmd({"-i", "a b"}) << "-i" << QStringList{"a b"} << false;
        // One changed value is enough to set the flag for the whole key.
        QTest::newRow("one of several") << cmd({"-i", "a", " b"}) << "-i" << QStringList{"a", " b"} << true;
        QTest::newRow("only blanks") << cmd({"-i", "  "}) << "-i" << QStringList{"  "} << true;
        // The blank before x belongs to -i, so it must not show under -o.
        QTest::newRow("no value") << cmd({"-o", "-i", " x"}) << "-o" << QStringList() << false;
        QTest::newRow("absent") << cmd({"-i", " x"}) << "-o" << QStringList() << false;
    }

    void rawValuesBesideTrimmed()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, key);
        QFETCH(QStringList, raw);
        QFETCH(bool, trimmed);

        ZX_ARGSPARSE parser(args);
        QCOMPARE(parser.rawValues(key), raw);
        QCOMPARE(parser.isValueTrimmed(key), trimmed);
        // Copied before the key is taken, so that the checks at the end can tell whether the copy
        // has a table of its own.
        const ZX_ARGSPARSE copy(parser);
        QStringList qslValues;
        // Rows without a value return -20 or -19 here and skip the block; they had no raw values
        // to drop.
        if (parser.getArgStringList(key, qslValues) == 0) {
            QStringList qslExpected;
            for (const QString &qsRaw : raw)
                qslExpected.append(qsRaw.trimmed());
            QCOMPARE(qslValues, qslExpected);
            QCOMPARE(parser.rawValues(key), QStringList());
            QVERIFY(!parser.isValueTrimmed(key));
        }
        // Taking the key from parser must not have reached the copy.
        QCOMPARE(copy.rawValues(key), raw);
        QCOMPARE(copy.isValueTrimmed(key), trimmed);
    }

    void missingValueMessageKeepsKey()
    {
        ZX_ARGSPARSE parser(cmd({"-o"}));
        QStringList qslValues;
        QCOMPARE(parser.getArgStringList("-o", qslValues), -20);
        QCOMPARE(parser.getErrorMessage(), QString("ERROR: -o need more params"));
        QCOMPARE(parser.i32Code, -20);
        QVERIFY(parser.exists("-o"));
    }

    void getArgStringTakesOnce()
    {
        // The first call removes the key, so the second one reports -19 and hands out the default
        // in place of the earlier x.
        ZX_ARGSPARSE parser(cmd({"-o", "x"}));
        QString qsValue;
        QCOMPARE(parser.getArgString("-o", qsValue, "def"), 0);
        QCOMPARE(qsValue, QString("x"));
        QCOMPARE(parser.getArgString("-o", qsValue, "def"), -19);
        QCOMPARE(qsValue, QString("def"));
    }

    void getArgStringWithSeveralValues()
    {
        ZX_ARGSPARSE parser(cmd({"-o", "x", "y"}));
        QString qsValue;
        // Neither x nor y is delivered: the caller gets the default and a warning, yet the key is
        // used up and a second call could not find it.
        QCOMPARE(parser.getArgString("-o", qsValue, "def"), -23);
        QCOMPARE(qsValue, QString("def"));
        QCOMPARE(parser.getErrorMessage(), QString("WARNING: more params to -o"));
        QVERIFY(!parser.exists("-o"));
    }

    void getArgStringWithoutValueKeepsDefault()
    {
        ZX_ARGSPARSE parser(cmd({"-o"}));
        // Starts with another text to show that the default is written even when the call fails.
        QString qsValue = "old";
        QCOMPARE(parser.getArgString("-o", qsValue, "def"), -20);
        QCOMPARE(qsValue, QString("def"));
        QVERIFY(parser.exists("-o"));
    }

    void switchesAndRemoval()
    {
        // The stray values behind -h do not stop it from counting as a switch, and they go with
        // it.
        ZX_ARGSPARSE parser(cmd({"-h", "stray", "value", "-v"}));
        QVERIFY(parser.getAloneArg("-h"));
        QVERIFY(!parser.exists("-h"));
        QVERIFY(!parser.getAloneArg("-h"));
        QVERIFY(parser.removeKey("-v"));
        QVERIFY(!parser.removeKey("-v"));
    }

    void successDoesNotClearLastError()
    {
        // -a fails because -b follows it at once. The later success leaves code and message as
        // they were, so a caller must judge each call by its return value and not by i32Code.
        ZX_ARGSPARSE parser(cmd({"-a", "-b", "v"}));
        QStringList qslValues;
        QCOMPARE(parser.getArgStringList("-a", qslValues), -20);
        QCOMPARE(parser.getArgStringList("-b", qslValues), 0);
        QCOMPARE(parser.i32Code, -20);
        QCOMPARE(parser.getErrorMessage(), QString("ERROR: -a need more params"));
    }
};

QTEST_APPLESS_MAIN(TestArgsParse)
#include "tst_argsparse.moc"

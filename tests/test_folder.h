// SPDX-License-Identifier: Apache-2.0
#pragma once

// A temporary folder for one test case's files.

#include "test_bytes.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class TestFolder
{
public:
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString path(const QString &qsName) const { return dir.filePath(qsName); }

    void put(const QString &qsName, const QByteArray &qbaData) const
    {
        QFile file(path(qsName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(qbaData), qint64(qbaData.size()));
    }

    // A file of i64Size zero bytes that takes no room on disk.
    void putSparse(const QString &qsName, qint64 i64Size) const
    {
        QFile file(path(qsName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(i64Size));
    }

    // The file's bytes, or "<missing>" when it cannot be read.
    QByteArray contentOf(const QString &qsName) const
    {
        QFile file(path(qsName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Names in the folder that match the patterns (hidden files included).
    QStringList entries(const QStringList &qslPatterns) const
    {
        return QDir(path()).entryList(qslPatterns, QDir::Files | QDir::Hidden);
    }

private:
    QTemporaryDir dir;
};

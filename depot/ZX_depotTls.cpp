// SPDX-License-Identifier: Apache-2.0
#include "ZX_depotTls.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkReply>
#include <QSslCipher>
#include <QSslKey>
#include <QStringList>

namespace
{

const char kRefused[] = "zx_depotTlsRefused";
const char kDetail[] = "zx_depotTlsDetail";
constexpr int kMinRsaBits = 2048;

QString tr(const char *pszText)
{
    return QCoreApplication::translate("zx_depot_tls", pszText);
}

// One DER element: its tag and where its content lies.
struct DerElement {
    quint8 u8Tag = 0;
    int i32Start = 0; // first byte of the content
    int i32End = 0;   // one past its last byte
};

// Reads the element at i32Pos that must end by i32Limit (the whole input's
// size, or the end of an element read so before); false when it does not,
// or its length is not in DER's definite form of at most 4 bytes.
bool readElement(const QByteArray &qbaDer, int i32Pos, int i32Limit, DerElement *pElement)
{
    if (i32Pos < 0 || i32Limit - i32Pos < 2)
        return false;
    const auto byte = [&qbaDer](int i) { return static_cast<quint8>(qbaDer.at(i)); };
    pElement->u8Tag = byte(i32Pos);
    const quint8 u8First = byte(i32Pos + 1);
    int i32Pos2 = i32Pos + 2;
    qint64 i64Length = u8First;
    if (u8First & 0x80) {
        const int i32Bytes = u8First & 0x7F;
        if (i32Bytes == 0 || i32Bytes > 4 || i32Limit - i32Pos2 < i32Bytes)
            return false;
        i64Length = 0;
        for (int i = 0; i < i32Bytes; ++i)
            i64Length = (i64Length << 8) | byte(i32Pos2 + i);
        i32Pos2 += i32Bytes;
    }
    if (i64Length > i32Limit - i32Pos2)
        return false;
    pElement->i32Start = i32Pos2;
    pElement->i32End = i32Pos2 + static_cast<int>(i64Length);
    return true;
}

constexpr quint8 kSequence = 0x30;
constexpr quint8 kOid = 0x06;
constexpr quint8 kExplicit0 = 0xA0;

QByteArray oidBytes(const QByteArray &qbaDer, const DerElement &element)
{
    return qbaDer.mid(element.i32Start, element.i32End - element.i32Start);
}

// The OID (content bytes) of the AlgorithmIdentifier at i32Pos, and where its
// parameters start.
bool readAlgorithm(const QByteArray &qbaDer, int i32Pos, int i32Limit, DerElement *pAlgorithm,
                   QByteArray *pqbaOid)
{
    DerElement oid;
    if (!readElement(qbaDer, i32Pos, i32Limit, pAlgorithm) || pAlgorithm->u8Tag != kSequence
        || !readElement(qbaDer, pAlgorithm->i32Start, pAlgorithm->i32End, &oid) || oid.u8Tag != kOid)
        return false;
    *pqbaOid = oidBytes(qbaDer, oid);
    pAlgorithm->i32Start = oid.i32End; // now: the parameters
    return true;
}

const QByteArray &rsaPssOid()
{
    static const QByteArray qba = QByteArray::fromHex("2a864886f70d01010a"); // 1.2.840.113549.1.1.10
    return qba;
}

bool isSha2Hash(const QByteArray &qbaOid)
{
    // 2.16.840.1.101.3.4.2.1-4: SHA-256, SHA-384, SHA-512, SHA-224
    static const QList<QByteArray> qlHashes = {
        QByteArray::fromHex("608648016503040201"), QByteArray::fromHex("608648016503040202"),
        QByteArray::fromHex("608648016503040203"), QByteArray::fromHex("608648016503040204")};
    return qlHashes.contains(qbaOid);
}

bool isAllowedPlainSignature(const QByteArray &qbaOid)
{
    static const QList<QByteArray> qlAllowed = {
        // sha224/256/384/512WithRSAEncryption: 1.2.840.113549.1.1.14, 11, 12, 13
        QByteArray::fromHex("2a864886f70d01010e"), QByteArray::fromHex("2a864886f70d01010b"),
        QByteArray::fromHex("2a864886f70d01010c"), QByteArray::fromHex("2a864886f70d01010d"),
        // ecdsa-with-SHA224/256/384/512: 1.2.840.10045.4.3.1-4
        QByteArray::fromHex("2a8648ce3d040301"), QByteArray::fromHex("2a8648ce3d040302"),
        QByteArray::fromHex("2a8648ce3d040303"), QByteArray::fromHex("2a8648ce3d040304"),
        // Ed25519, Ed448: 1.3.101.112, 113
        QByteArray::fromHex("2b6570"), QByteArray::fromHex("2b6571")};
    return qlAllowed.contains(qbaOid);
}

// RSASSA-PSS parameters name their hash in [0]; without it the hash is SHA-1.
bool pssHashIsSha2(const QByteArray &qbaDer, const DerElement &parameters)
{
    DerElement sequence;
    DerElement hash;
    DerElement algorithm;
    QByteArray qbaOid;
    return readElement(qbaDer, parameters.i32Start, parameters.i32End, &sequence)
           && sequence.u8Tag == kSequence && readElement(qbaDer, sequence.i32Start, sequence.i32End, &hash)
           && hash.u8Tag == kExplicit0
           && readAlgorithm(qbaDer, hash.i32Start, hash.i32End, &algorithm, &qbaOid) && isSha2Hash(qbaOid);
}

bool isDnsLabelMatch(const QString &qsPattern, const QString &qsHost)
{
    if (qsPattern == qsHost)
        return true;
    // "*.b.c" stands for "a.b.c": a whole leftmost label, with at least two
    // labels after it, never a partial label or more than one label.
    if (!qsPattern.startsWith(QLatin1String("*.")) || qsPattern.count(QLatin1Char('.')) < 2)
        return false;
    const int i32Dot = qsHost.indexOf(QLatin1Char('.'));
    return i32Dot > 0 && qsHost.mid(i32Dot) == qsPattern.mid(1);
}

QString subjectName(const QSslCertificate &certificate)
{
    const QStringList qslNames = certificate.subjectInfo(QSslCertificate::CommonName);
    return qslNames.isEmpty() ? certificate.serialNumber() : qslNames.first();
}

} // namespace

namespace zx_depot_tls
{

// The weak signature (unless bSignatureCounts is false: a trust anchor's
// own) and the short RSA key of one certificate, as texts for the record.
QStringList certificateFlaws(const QSslCertificate &certificate, bool bSignatureCounts)
{
    QStringList qslFlaws;
    if (bSignatureCounts && !signatureAllowed(certificate.toDer()))
        qslFlaws << tr("TLS: a certificate of the chain has a SHA-1 or weaker signature (%1)")
                        .arg(subjectName(certificate));
    const QSslKey key = certificate.publicKey();
    if (key.algorithm() == QSsl::Rsa && key.length() < kMinRsaBits)
        qslFlaws << tr("TLS: a certificate of the chain has an RSA key under 2048 bits (%1, %2 bits)")
                        .arg(subjectName(certificate))
                        .arg(key.length());
    return qslFlaws;
}

void applyFloor(QSslConfiguration *pConfiguration)
{
    pConfiguration->setProtocol(QSsl::TlsV1_2OrLater);
    // Only TLS 1.2 suites are named: Qt passes TLS 1.3 suites to the library
    // apart, and only those in the list, so with none listed the library's
    // TLS 1.3 defaults stay.
    QList<QSslCipher> qlCiphers;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        const bool bForwardSecret = cipher.keyExchangeMethod() == QLatin1String("ECDH")
                                    || cipher.keyExchangeMethod() == QLatin1String("DH");
        const bool bAuthenticated = cipher.authenticationMethod() == QLatin1String("RSA")
                                    || cipher.authenticationMethod() == QLatin1String("ECDSA");
        const bool bAead = cipher.encryptionMethod().startsWith(QLatin1String("AESGCM("))
                           || cipher.encryptionMethod().startsWith(QLatin1String("CHACHA20/POLY1305("));
        if (cipher.protocol() == QSsl::TlsV1_2 && bForwardSecret && bAuthenticated && bAead)
            qlCiphers.append(cipher);
    }
    pConfiguration->setCiphers(qlCiphers);
}

bool signatureAllowed(const QByteArray &qbaDer)
{
    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature }
    DerElement certificate;
    DerElement tbs;
    DerElement algorithm;
    QByteArray qbaOid;
    if (!readElement(qbaDer, 0, qbaDer.size(), &certificate) || certificate.u8Tag != kSequence
        || !readElement(qbaDer, certificate.i32Start, certificate.i32End, &tbs) || tbs.u8Tag != kSequence
        || !readAlgorithm(qbaDer, tbs.i32End, certificate.i32End, &algorithm, &qbaOid))
        return false;
    if (qbaOid == rsaPssOid())
        return pssHashIsSha2(qbaDer, algorithm);
    return isAllowedPlainSignature(qbaOid);
}

bool hostInSubjectAltNames(const QSslCertificate &leaf, const QString &qsHost)
{
    const auto names = leaf.subjectAlternativeNames();
    const QHostAddress address(qsHost);
    if (!address.isNull()) {
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
        for (const QString &qsEntry : names.values(QSsl::IpAddressEntry)) {
            if (QHostAddress(qsEntry) == address)
                return true;
        }
#endif
        // Before Qt 5.13 a certificate's IP entries cannot be read: an
        // address is then never taken for checked.
        return false;
    }
    QString qsName = qsHost.toLower();
    if (qsName.endsWith(QLatin1Char('.')))
        qsName.chop(1);
    if (qsName.isEmpty())
        return false;
    for (const QString &qsEntry : names.values(QSsl::DnsEntry)) {
        if (isDnsLabelMatch(qsEntry.toLower(), qsName))
            return true;
    }
    return false;
}

QString peerRefusal(const QList<QSslCertificate> &qlChain, const QList<QSslCertificate> &qlAnchors,
                    const QString &qsHost)
{
    if (qlChain.isEmpty())
        return tr("TLS: the depot sent no certificate");
    QStringList qslFailed;
    for (const QSslCertificate &certificate : qlChain)
        qslFailed << certificateFlaws(certificate, !qlAnchors.contains(certificate));
    if (!hostInSubjectAltNames(qlChain.first(), qsHost))
        qslFailed << tr("TLS: the host %1 is not in the certificate's subject alternative names").arg(qsHost);
    return qslFailed.join(QLatin1String("; "));
}

QString sslErrorsDetail(const QList<QSslError> &qlErrors)
{
    QStringList qslFailed;
    for (const QSslError &error : qlErrors) {
        QString qsText;
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            qsText = tr("TLS: the certificate is for another host name");
            break;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            qsText = tr("TLS: the certificate has expired or is not valid yet");
            break;
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            qsText = tr("TLS: the certificate chains to no trusted CA");
            break;
        default:
            // A TLS library whose policy refuses a weak signature or a short
            // key says no more than "unspecified": name it as the client's
            // own check would.
            qsText = error.certificate().isNull()
                         ? QString()
                         : certificateFlaws(error.certificate(), true).join(QLatin1String("; "));
            if (qsText.isEmpty())
                qsText = tr("TLS: %1").arg(error.errorString());
            break;
        }
        if (!qslFailed.contains(qsText))
            qslFailed << qsText;
    }
    return qslFailed.join(QLatin1String("; "));
}

} // namespace zx_depot_tls

void watchDepotTls(QNetworkReply *pReply)
{
    QObject::connect(pReply, &QNetworkReply::sslErrors, pReply, [pReply](const QList<QSslError> &qlErrors) {
        pReply->setProperty(kDetail, zx_depot_tls::sslErrorsDetail(qlErrors));
    });
    // Emitted once the handshake is done and before the request is sent;
    // aborting here keeps every byte of it (and of any redirect's) unsent.
    QObject::connect(pReply, &QNetworkReply::encrypted, pReply, [pReply] {
        if (depotTlsRefused(pReply))
            return;
        const QSslConfiguration session = pReply->sslConfiguration();
        const QString qsRefusal = zx_depot_tls::peerRefusal(
            session.peerCertificateChain(), session.caCertificates(), pReply->url().host(QUrl::FullyEncoded));
        if (qsRefusal.isEmpty())
            return;
        pReply->setProperty(kDetail, qsRefusal);
        pReply->setProperty(kRefused, true);
        pReply->abort();
    });
}

bool depotTlsRefused(const QNetworkReply *pReply)
{
    return pReply->property(kRefused).toBool();
}

QString depotTlsDetail(const QNetworkReply *pReply)
{
    const QString qsDetail = pReply->property(kDetail).toString();
    if (!qsDetail.isEmpty())
        return qsDetail;
    if (pReply->error() == QNetworkReply::SslHandshakeFailedError)
        return tr("TLS: the handshake failed: no protocol version or cipher in common "
                  "(TLS 1.2 or later with a forward-secret AEAD cipher is needed), "
                  "or the depot refused it (%1)")
            .arg(pReply->errorString());
    return QString();
}

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>

class QNetworkReply;

// The client's own TLS floor and the checks of the peer that Qt does not
// make, apart from the network where they can be: tests call them too.
namespace zx_depot_tls
{

// TLS 1.2 or later, and for TLS 1.2 only forward-secret AEAD suites
// (ECDHE or DHE with AES-GCM or ChaCha20-Poly1305). TLS 1.3's suites are
// left as the TLS library has them. Set here, on the configuration, the
// floor holds whatever policy the library was built or configured with.
void applyFloor(QSslConfiguration *pConfiguration);

// Whether a certificate (DER) is signed with SHA-2 RSA (PKCS #1 v1.5, or
// PSS with a SHA-2 hash), SHA-2 ECDSA, Ed25519 or Ed448. Anything else,
// SHA-1 and MD5 included, and anything that does not parse, is refused.
bool signatureAllowed(const QByteArray &qbaDer);

// Whether qsHost (as a URL's host) is one of the leaf's subject alternative
// names: an IP address among its IP entries, a name among its DNS entries
// (a "*" as the whole leftmost label stands for one label). The common name
// does not count.
bool hostInSubjectAltNames(const QSslCertificate &leaf, const QString &qsHost);

// What is wrong with a peer's chain after a handshake Qt accepted: a text
// for the error record, empty when nothing is. The anchors (the trusted
// CAs) may keep a weaker self-signature; every other certificate may not,
// and no certificate of the chain may have an RSA key under 2048 bits.
QString peerRefusal(const QList<QSslCertificate> &qlChain, const QList<QSslCertificate> &qlAnchors,
                    const QString &qsHost);

// The weak signature (when bSignatureCounts) and the short RSA key of one
// certificate, each a text for the error record; empty when it has neither.
QStringList certificateFlaws(const QSslCertificate &certificate, bool bSignatureCounts);

// The failed checks of an sslErrors list, as a text for the error record.
// An error Qt leaves unnamed (the TLS library's own refusal of a weak
// signature or a short key) is named by certificateFlaws().
QString sslErrorsDetail(const QList<QSslError> &qlErrors);

} // namespace zx_depot_tls

// Attaches the checks to a reply: its sslErrors are recorded, and once its
// handshake is done, before a byte of the request is sent, a peer that
// fails peerRefusal() is aborted. Call before the reply's event loop runs.
void watchDepotTls(QNetworkReply *pReply);

// Whether watchDepotTls() aborted the reply.
bool depotTlsRefused(const QNetworkReply *pReply);

// Which TLS check a failed reply failed, for the error record: its own
// refusal, its sslErrors, or a failed handshake; empty for other failures.
QString depotTlsDetail(const QNetworkReply *pReply);

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QUrl>

// Where the client may send a request: the one decision for generic calls,
// download links and download redirects.
namespace zx_depot_urls
{

// Whether target is on the depot of qsBaseUrl (same scheme, host and port,
// no user info) and its path, with every percent-encoding decoded, '\' read
// as '/' and its dot segments resolved, still begins with qsPathPrefix,
// resolved the same way (the base URL's own path when qsPathPrefix is null).
bool staysOnDepot(const QString &qsBaseUrl, const QUrl &target, const QString &qsPathPrefix = QString());

// The path as a server that decodes and resolves it would see it; null when
// its dot segments climb above the root, or when a server might read it
// otherwise: an escape left after decoding, bytes that are no UTF-8, or a ";".
QString resolvedPath(const QString &qsPath);

} // namespace zx_depot_urls

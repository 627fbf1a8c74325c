// SPDX-License-Identifier: Apache-2.0
// The depot's reply decoders on any body, without a network: they must
// return, keep the file list within its limit, and leave a refused call
// with a refusal code.
#include "ZX_depotReplies.h"
#include "zx_results.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    qint64 i64Ms = 0;
    zx_depot_replies::serverTime(body, &i64Ms);
    QList<ZX_FILE_LIST_ITEM> qlList;
    if (zx_depot_replies::fileList(body, 3, &qlList) && qlList.size() > 3)
        std::abort();
    const zx_depot_replies::CallReply reply = zx_depot_replies::call(body);
    if (reply.outcome == zx_depot_replies::CallReply::Refused && reply.i32RetCode != zx_result::replyRefused
        && reply.i32RetCode != zx_result::callMismatch)
        std::abort();
    return 0;
}

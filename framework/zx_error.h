// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Error record carried by every object that can fail: the code of the last
// operation (0 = success, negative = this program's own codes, positive =
// device error numbers passed through), a ready-to-print message and, where
// the message is a fixed text that callers compare, a detail of what failed
// beneath it (for instance which TLS check refused a peer).
class zx_error
{
public:
    zx_error() = default;

    // Stores both and returns the code, so callers can `return setError(...)`.
    int setError(int code, const QString &qsMessage)
    {
        i32Code = code;
        qsErrorMessage = qsMessage;
        qsErrorDetail.clear();
        return code;
    }

    // Sets the detail of the last error; setError() clears it.
    void setErrorDetail(const QString &qsDetail) { qsErrorDetail = qsDetail; }

    // Stores the code only; the message keeps its last text.
    void setErrorCode(int code) { i32Code = code; }

    const QString &getErrorMessage() const { return qsErrorMessage; }
    // Empty when there is none.
    const QString &getErrorDetail() const { return qsErrorDetail; }

    int i32Code = 0;

private:
    QString qsErrorMessage;
    QString qsErrorDetail;
};

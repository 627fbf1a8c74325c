#pragma once

#include <QString>

// Error record carried by every object that can fail: the code of the last
// operation (0 = success, negative = this program's own codes, positive =
// device error numbers passed through) and a ready-to-print message.
class zx_error
{
public:
    zx_error() = default;

    // Stores both and returns the code, so callers can `return setError(...)`.
    int setError(int code, const QString &qsMessage)
    {
        i32Code = code;
        qsErrorMessage = qsMessage;
        return code;
    }

    // Stores the code only; the message keeps its last text.
    void setErrorCode(int code) { i32Code = code; }

    const QString &getErrorMessage() const { return qsErrorMessage; }

    int i32Code = 0;

private:
    QString qsErrorMessage;
};

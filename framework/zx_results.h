// SPDX-License-Identifier: Apache-2.0
#pragma once

// Result codes of emberwrap's own operations. 0 is success; positive values
// are device or network error numbers passed through unchanged.
// fixed: callers test these values, and emberwrap's exit statuses are made of them
namespace zx_result
{
constexpr int ok = 0;
constexpr int versionInfoRefused = -1;
constexpr int shortRead = -3;
constexpr int shortWrite = -4;
constexpr int tooLarge = -5; // input or package beyond what the format or memory can hold
constexpr int cannotOpenForWrite = -6;
constexpr int noReply = -7;
constexpr int noWriter = -8; // an input FIFO that no program has open for writing
constexpr int nameTooLong = -14;
constexpr int keyAbsent = -19;
constexpr int keyWithoutValue = -20;
constexpr int severalValues = -23;
constexpr int replyRefused = -51;
constexpr int callMismatch = -65;

// The most bytes one QByteArray holds, and so the largest file emberwrap
// reads and the largest package it builds.
constexpr long long maxBytes = 0x7FFF0000;
} // namespace zx_result

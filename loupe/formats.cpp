#include "loupe.h"

#include <string.h>

namespace loupe
{

namespace
{

Probe as_package(const Input &in, const Settings &given, Report &report)
{
    return inspect_package(in, given.key, report);
}

Probe as_banks(const Input &in, const Settings &given, Report &report)
{
    (void)given;
    return inspect_banks(in, report);
}

Probe as_packed(const Input &in, const Settings &given, Report &report)
{
    return inspect_packed(in, given.dict, report);
}

bool package_payloads(const Report &report)
{
    return report.payloads.size() == 2;
}

bool bank_payloads(const Report &report)
{
    return !report.payloads.empty() && report.payloads.size() == report.rows.size();
}

bool packed_payloads(const Report &report)
{
    return report.payloads.size() == 1;
}

const size_t k_format_count = sizeof k_formats / sizeof k_formats[0];

/* Tries each format in turn; a file that fits none gets a report that says
 * which came closest and why each failed. */
void detect(const Input &in, const Settings &given, Report &report)
{
    Probe probes[k_format_count];
    for (size_t i = 0; i < k_format_count; ++i) {
        Report attempt;
        probes[i] = k_formats[i].inspect(in, given, attempt);
        if (probes[i].fits) {
            report = std::move(attempt);
            report.detection = DETECTION_FITS;
            return;
        }
    }
    size_t closest = 0;
    for (size_t i = 1; i < k_format_count; ++i)
        closest = probes[i].closeness > probes[closest].closeness ? i : closest;
    report.format = FORMAT_UNKNOWN;
    report.detection = DETECTION_NONE;
    if (probes[closest].closeness >= 2)
        report.closest = k_formats[closest].format;
    report.fields.push_back(text_value(
        "closest", "closest", probes[closest].closeness >= 2 ? k_formats[closest].name : "none of them"));
    for (size_t i = 0; i < k_format_count; ++i) {
        Fault why = probes[i].cause;
        why.where = k_formats[i].name;
        why.message = why.where + ": " + probes[i].reason;
        report.faults.push_back(why);
    }
}

} // namespace

/* fixed: scripts pass these names to --format and read them in the report */
const FormatInfo k_formats[3] = {
    {FORMAT_PACKAGE, "package", as_package, package_payloads},
    {FORMAT_BANKS, "banks", as_banks, bank_payloads},
    {FORMAT_PACKED, "packed", as_packed, packed_payloads},
};

const FormatInfo *format_info(enum LoupeFormat format)
{
    for (const FormatInfo &info : k_formats) {
        if (info.format == format)
            return &info;
    }
    return NULL;
}

const FormatInfo *format_named(const char *name)
{
    for (const FormatInfo &info : k_formats) {
        if (strcmp(info.name, name) == 0)
            return &info;
    }
    return NULL;
}

const char *format_name(enum LoupeFormat format)
{
    const FormatInfo *info = format_info(format);
    /* fixed: scripts read "unknown" in the report */
    return info != NULL ? info->name : "unknown";
}

void inspect_file(const Input &in, enum LoupeFormat format, const Settings &given, Report &report)
{
    const FormatInfo *info = format_info(format);
    if (info != NULL)
        info->inspect(in, given, report);
    else
        detect(in, given, report);
}

bool payloads_complete(const Report &report)
{
    const FormatInfo *info = format_info(report.format);
    return info != NULL && info->payloads_complete(report);
}

} // namespace loupe

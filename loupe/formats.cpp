// SPDX-License-Identifier: Apache-2.0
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

/* The best of the formats with evidence: most checks passed, then the
 * nearest by closeness; k_format_count when none has evidence. */
size_t best_by_evidence(const Probe *probes)
{
    size_t best = k_format_count;
    for (size_t i = 0; i < k_format_count; ++i) {
        if (!probes[i].evidence)
            continue;
        if (best == k_format_count || probes[i].passed > probes[best].passed
            || (probes[i].passed == probes[best].passed && probes[i].closeness > probes[best].closeness))
            best = i;
    }
    return best;
}

/* Tries each format in turn. A file that fits none is reported as the
 * format its checks speak for best, with the faults that format finds,
 * and a warning that says so; when nothing speaks for any, as unknown with
 * a line per format saying why it failed. */
void detect(const Input &in, const Settings &given, Report &report)
{
    Probe probes[k_format_count];
    Report attempts[k_format_count];
    for (size_t i = 0; i < k_format_count; ++i) {
        probes[i] = k_formats[i].inspect(in, given, attempts[i]);
        if (probes[i].fits) {
            report = std::move(attempts[i]);
            report.detection = DETECTION_FITS;
            return;
        }
    }
    const size_t best = best_by_evidence(probes);
    if (best < k_format_count) {
        std::string others;
        for (size_t i = 0; i < k_format_count; ++i) {
            if (i != best)
                others += strf("%s%s %d of %d", others.empty() ? "" : ", ", k_formats[i].name,
                               probes[i].passed, probes[i].checked);
        }
        report = std::move(attempts[best]);
        report.detection = DETECTION_EVIDENCE;
        report.closest = k_formats[best].format;
        Report said;
        /* fixed: scripts read this warning */
        add_warning(said, "format",
                    "chosen by evidence: the file fits no format; %s passes %d of %d of its checks (%s)",
                    k_formats[best].name, probes[best].passed, probes[best].checked, others.c_str());
        report.warnings.insert(report.warnings.begin(), said.warnings[0]);
        return;
    }
    report.format = FORMAT_UNKNOWN;
    report.detection = DETECTION_NONE;
    report.closest = FORMAT_UNKNOWN;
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

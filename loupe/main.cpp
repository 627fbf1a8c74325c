#include "loupe.h"

#include "format_banks.h"
#include "format_packed.h"
#include "tool_console.h"
#include "tool_io.h"
#include "zx_build_config.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

using namespace loupe;

/* fixed: scripts test these exit statuses */
enum {
    EXIT_VALID = 0,
    EXIT_FAULT = 1,
    EXIT_USAGE = 2,
    EXIT_IO = 3,
};

/* Largest file any of the three tools writes: a linked image whose last
 * bank starts at the largest 32-bit offset. A bigger file is not read into
 * memory. */
#define LOUPE_MAX_FILE BANK_MAX_IMAGE

struct Options {
    enum LoupeFormat format = FORMAT_UNKNOWN; /* FORMAT_UNKNOWN: detect it */
    uint16_t key = ZX_PACKAGE_HEADER_KEY;
    const char *dict = NULL;
    const char *extract = NULL;
    const char *file = NULL;
    bool json = false;
    bool quiet = false;
    bool force = false;
    std::vector<Expectation> expect; /* --expect, in the order given */
    std::vector<Against> against;    /* --against, in the order given */
};

static void print_help(void)
{
    tool_printf(stdout,
                "Usage: loupe [options] FILE\n"
                "Checks a file that emberwrap, stitch or squeezer wrote and reports every field and fault.\n"
                "\n"
                "Options:\n"
                "  --format package|banks|packed  the file's format (default: detected)\n"
                "  --key N                        the package header key (default: 0x%04X)\n"
                "  --dict FILE                    the dictionary a packed image was made with\n"
                "  --json                         print one JSON object instead of the text report\n"
                "  --extract DIR                  write the payloads into DIR and print the command\n"
                "                                 that rebuilds FILE from them\n"
                "  --force                        extract even from a file with faults\n"
                "  --expect FIELD=VALUE           a fault unless the report's FIELD is VALUE (repeatable)\n"
                "  --against PAYLOAD=FILE         a fault unless the payload's bytes are FILE (repeatable)\n"
                "  -q                             print no report: the exit status tells\n"
                "  -h, --help                     show this help\n"
                "  -V, --version                  show the version\n"
                "\n"
                "Exit status: 0 valid, 1 faults found, 2 usage error, 3 a file or folder cannot be read or "
                "written, or memory ran out.\n",
                ZX_PACKAGE_HEADER_KEY);
}

/* fixed: scripts match the "loupe: " that begins every message, and this hint */
static int usage_error(const char *format, const char *text)
{
    tool_printf(stderr, "loupe: ");
    tool_printf(stderr, format, shown(text).c_str());
    tool_printf(stderr, "\nTry 'loupe --help'.\n");
    return EXIT_USAGE;
}

/* The report, help and version go to standard output; one that cannot be
 * written (a full device, say) is a failure, not a silent success. */
static int flushed(int status)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return status;
    tool_printf(stderr, "loupe: cannot write to standard output: %s\n", tool_strerror(errno));
    return EXIT_IO;
}

static bool takes_value(const char *name)
{
    return strcmp(name, "--format") == 0 || strcmp(name, "--key") == 0 || strcmp(name, "--dict") == 0
           || strcmp(name, "--extract") == 0 || strcmp(name, "--expect") == 0
           || strcmp(name, "--against") == 0;
}

/* The key, by the number rules of stitch's addresses. Text after the number
 * is ignored by those rules; it is said on stderr, as "1D2C" (no 0x) reads
 * as 1 and is far more likely a slip than meant. */
static int set_key(Options *opt, const char *value)
{
    uint32_t key = 0;
    const char *end = NULL;
    if (!tool_parse_number(value, &key, &end) || key > 0xFFFF)
        return usage_error("--key takes a 16-bit number (0 to 0xFFFF), not \"%s\"", value);
    if (*end != '\0')
        tool_printf(stderr, "loupe: --key \"%s\" reads as 0x%04X: the number ends before \"%s\"\n",
                    shown(value).c_str(), key, shown(end).c_str());
    opt->key = (uint16_t)key;
    return 0;
}

/* One --expect or --against, parsed strictly now so that a typo is a usage
 * error before any file is read. */
static int add_check(Options *opt, const std::string &name, const char *value)
{
    std::string why;
    if (name == "--expect") {
        opt->expect.emplace_back();
        if (!parse_expectation(value, &opt->expect.back(), &why))
            return usage_error("%s", why.c_str());
    } else {
        opt->against.emplace_back();
        if (!parse_against(value, &opt->against.back(), &why))
            return usage_error("%s", why.c_str());
    }
    return 0;
}

static int set_value(Options *opt, const std::string &name, const char *value)
{
    if (name == "--format") {
        const FormatInfo *format = format_named(value);
        if (format == NULL)
            return usage_error("--format takes package, banks or packed, not \"%s\"", value);
        opt->format = format->format;
    } else if (name == "--key") {
        return set_key(opt, value);
    } else if (name == "--dict") {
        opt->dict = value;
    } else if (name == "--expect" || name == "--against") {
        return add_check(opt, name, value);
    } else {
        opt->extract = value;
    }
    return 0;
}

static int set_flag(Options *opt, const char *arg)
{
    if (strcmp(arg, "--json") == 0)
        opt->json = true;
    else if (strcmp(arg, "-q") == 0)
        opt->quiet = true;
    else if (strcmp(arg, "--force") == 0)
        opt->force = true;
    else
        return usage_error("unknown option \"%s\"", arg);
    return 0;
}

/* Parses the command line. Returns -1 when it asks for help or the version
 * (already printed), 0, or EXIT_USAGE. */
static int parse_options(int argc, char **argv, Options *opt)
{
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || strcmp(arg, "-") == 0) {
            if (opt->file != NULL)
                return usage_error("one FILE only; \"%s\" is a second one", arg);
            opt->file = arg;
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            print_help();
            return -1;
        } else if (strcmp(arg, "-V") == 0 || strcmp(arg, "--version") == 0) {
            tool_printf(stdout, "loupe %s\n", ZX_VERSION);
            return -1;
        } else {
            const char *equals = strchr(arg, '=');
            const std::string name =
                equals != NULL ? std::string(arg, (size_t)(equals - arg)) : std::string(arg);
            if (!takes_value(name.c_str())) {
                if (set_flag(opt, arg) != 0)
                    return EXIT_USAGE;
                continue;
            }
            const char *value = equals != NULL ? equals + 1 : (i + 1 < argc ? argv[++i] : NULL);
            if (value == NULL)
                return usage_error("%s needs a value", name.c_str());
            if (set_value(opt, name, value) != 0)
                return EXIT_USAGE;
        }
    }
    if (opt->file == NULL)
        return usage_error("%s", "no FILE given");
    return 0;
}

/* Reads the whole input into a buffer the caller frees. *size is set also
 * for a file too large to read, which returns EXIT_FAULT without a message:
 * the report says it. Returns 0, or an exit status after saying why. */
static int read_input(const char *path, uint8_t **data, uint64_t *size)
{
    struct ToolInput in;
    const uint64_t limit = LOUPE_MAX_FILE < SIZE_MAX ? LOUPE_MAX_FILE : SIZE_MAX;
    const enum ToolReadStep step = tool_read_file(path, limit, UINT64_MAX, &in);
    *data = in.data;
    *size = in.size;
    switch (step) {
    case TOOL_READ_OK:
        return 0;
    case TOOL_READ_OPEN:
        tool_printf(stderr, "loupe: cannot open %s: %s\n", shown(path).c_str(), tool_strerror(in.errnum));
        break;
    case TOOL_READ_SIZE:
        tool_printf(stderr, "loupe: cannot read %s: it %s\n", shown(path).c_str(),
                    tool_input_size_problem(in.errnum));
        break;
    case TOOL_READ_TOO_LARGE:
        return EXIT_FAULT;
    case TOOL_READ_NO_MEMORY:
        tool_printf(stderr, "loupe: not enough memory to read %s (%llu bytes)\n", shown(path).c_str(),
                    (unsigned long long)in.size);
        break;
    case TOOL_READ_SHORT:
        tool_printf(stderr, "loupe: cannot read %s: %s\n", shown(path).c_str(),
                    in.errnum != 0 ? tool_strerror(in.errnum) : "it ended early");
        break;
    }
    return EXIT_IO;
}

/* Measures the dictionary and reads its last 64 KiB, all a block can use. */
static int read_dictionary(const char *path, Dictionary *dict)
{
    dict->path = path;
    struct ToolInput in;
    const enum ToolReadStep step = tool_read_file(path, UINT64_MAX, PACKED_DICT_WINDOW, &in);
    dict->size = in.size;
    if (step == TOOL_READ_OK)
        dict->window.assign(in.data, in.data + in.length);
    free(in.data);
    if (step == TOOL_READ_OPEN)
        tool_printf(stderr, "loupe: cannot open the dictionary %s: %s\n", shown(path).c_str(),
                    tool_strerror(in.errnum));
    else if (step == TOOL_READ_SIZE)
        tool_printf(stderr, "loupe: cannot read the dictionary %s: it %s\n", shown(path).c_str(),
                    tool_input_size_problem(in.errnum));
    else if (step != TOOL_READ_OK)
        tool_printf(stderr, "loupe: cannot read the dictionary %s: %s\n", shown(path).c_str(),
                    in.errnum != 0 ? tool_strerror(in.errnum) : "it ended early");
    return step == TOOL_READ_OK ? 0 : EXIT_IO;
}

static int extract(const Report &report, const Input &in, const Options &opt, Extraction *done)
{
    if (!payloads_complete(report)) {
        tool_printf(stderr, "loupe: %s: not every payload can be read from it; nothing was extracted\n",
                    shown(in.path).c_str());
        return EXIT_FAULT;
    }
    if (!report.faults.empty() && !opt.force) {
        tool_printf(stderr, "loupe: %s has faults; nothing was extracted (--force extracts it anyway)\n",
                    shown(in.path).c_str());
        return EXIT_FAULT;
    }
    // "forced" means extracted in spite of faults: the rebuilt file will differ.
    const bool forced = opt.force && !report.faults.empty();
    ToolError err;
    if (extract_payloads(report, in, opt.extract, forced, done, &err) == 0)
        return 0;
    tool_printf(stderr, "loupe: %s\n", err.message);
    return EXIT_IO;
}

/* Returns 0, or -1 with errno set when the report could not be written. */
static int print_report(const Input &in, const Report &report, const Options &opt, const Extraction *done)
{
    if (opt.quiet)
        return 0;
    return opt.json ? print_json(stdout, in, report, done) : print_text(stdout, in, report, done);
}

/* What check_file was doing, for the message when memory runs out. */
enum Stage { STAGE_CHECK, STAGE_EXTRACT, STAGE_REPORT };

/* Says that memory ran out at stage: the machine's limit, which says
 * nothing of the file. why says what needed it (NULL: not known). Returns
 * EXIT_IO. */
static int no_memory(const char *path, const Options &opt, enum Stage stage, const char *why)
{
    const std::string file = shown(path);
    /* fixed: scripts tell these from the file's faults by status 3 and this text */
    if (stage == STAGE_EXTRACT)
        tool_printf(stderr, "loupe: cannot extract %s: not enough memory\n", file.c_str());
    else if (stage == STAGE_REPORT)
        tool_printf(stderr, "loupe: cannot report on %s: not enough memory\n", file.c_str());
    else
        tool_printf(stderr, "loupe: cannot check %s: %s%s\n", file.c_str(),
                    why != NULL ? why : "not enough memory",
                    opt.extract != NULL ? "; nothing was extracted" : "");
    return EXIT_IO;
}

/* A --against FILE that cannot be read: nothing is reported. */
static int cannot_compare(const ToolError &err)
{
    tool_printf(stderr, "loupe: %s\n", err.message);
    return EXIT_IO;
}

/* Inspects, extracts and reports; returns the exit status. */
static int check_file(const Input &in, const Options &opt, const Settings &given)
{
    enum Stage stage = STAGE_CHECK;
    try {
        Report report;
        inspect_file(in, opt.format, given, report);
        if (!report.cannot_check.empty())
            return no_memory(in.path, opt, stage, report.cannot_check.c_str());
        if (opt.dict != NULL && report.format != FORMAT_PACKED)
            add_warning(report, "--dict", "%s is not used: the file is not a packed image", opt.dict);
        if (check_expectations(in, opt.expect, report) != 0)
            return no_memory(in.path, opt, stage, report.cannot_check.c_str());
        ToolError against_err;
        if (check_against(in, opt.against, report, &against_err) != 0)
            return cannot_compare(against_err);

        Extraction done;
        int extracted = 0;
        if (opt.extract != NULL) {
            stage = STAGE_EXTRACT;
            extracted = extract(report, in, opt, &done);
        }
        stage = STAGE_REPORT;
        if (print_report(in, report, opt, opt.extract != NULL && extracted == 0 ? &done : NULL) != 0
            && errno == ENOMEM)
            return no_memory(in.path, opt, stage, NULL);
        const int status = extracted != 0 ? extracted : report.faults.empty() ? EXIT_VALID : EXIT_FAULT;
        return flushed(status);
    } catch (const std::bad_alloc &) {
        return no_memory(in.path, opt, stage, NULL);
    }
}

/* A file larger than any the tools write is reported without being read. */
static int report_too_large(const char *path, uint64_t size, const Options &opt)
{
    const Input in{path, NULL, size < SIZE_MAX ? (size_t)size : SIZE_MAX};
    Report report;
    add_value_fault(report, "file", "size", VALUE_NUMBER, size, LOUPE_MAX_FILE,
                    "%llu bytes, more than any file emberwrap, stitch or squeezer writes (%llu)",
                    (unsigned long long)size, (unsigned long long)LOUPE_MAX_FILE);
    if (print_report(in, report, opt, NULL) != 0 && errno == ENOMEM)
        return no_memory(path, opt, STAGE_REPORT, NULL);
    if (opt.extract != NULL)
        tool_printf(stderr, "loupe: %s is not a file the tools write; nothing was extracted\n",
                    shown(path).c_str());
    return flushed(EXIT_FAULT);
}

/* Reads the file, into *data for the caller to free, and the dictionary,
 * then checks and reports; returns the exit status. */
static int read_and_check(const Options &opt, uint8_t **data)
{
    uint64_t size = 0;
    int status = read_input(opt.file, data, &size);
    Settings given{opt.key, Dictionary{NULL, 0, {}}};
    if (status == 0 && opt.dict != NULL)
        status = read_dictionary(opt.dict, &given.dict);
    if (status == 0)
        status = check_file(Input{opt.file, *data, (size_t)size}, opt, given);
    else if (status == EXIT_FAULT && *data == NULL)
        status = report_too_large(opt.file, size, opt);
    return status;
}

static int run_loupe(int argc, char **argv)
{
    tool_protect_std_descriptors(0);
    /* A report to a standard output closed at the start would vanish into
     * the /dev/null put in its place. */
    const bool no_stdout = !tool_was_open_at_start(1);
    Options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed > 0)
        return parsed;
    if (no_stdout && (parsed < 0 || !opt.quiet)) {
        tool_printf(stderr, "loupe: standard output is closed; nothing can be written to it\n");
        return EXIT_IO;
    }
    if (parsed < 0)
        return flushed(EXIT_VALID);

    uint8_t *data = NULL;
    int status;
    try {
        status = read_and_check(opt, &data);
    } catch (const std::bad_alloc &) {
        status = no_memory(opt.file, opt, STAGE_CHECK, NULL);
    }
    free(data);
    return status;
}

TOOL_MAIN(run_loupe, "loupe", EXIT_USAGE)

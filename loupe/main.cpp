#include "loupe.h"

#include "format_banks.h"
#include "format_packed.h"
#include "tool_io.h"
#include "zx_build_config.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
#include <fcntl.h>
#endif

enum {
    EXIT_VALID = 0,
    EXIT_FAULT = 1,
    EXIT_USAGE = 2,
    EXIT_IO = 3,
};

/* Largest file any of the three tools writes: 65,535 bank headers and as
 * many banks of 65,535 bytes. A bigger file is not read into memory. */
#define LOUPE_MAX_FILE                                                                                       \
    ((uint64_t)BANK_HEADER_SIZE * BANK_MAX_COUNT + (uint64_t)BANK_MAX_COUNT * BANK_MAX_LENGTH)

struct Options {
    enum LoupeFormat format = FORMAT_UNKNOWN; /* FORMAT_UNKNOWN: detect it */
    uint16_t key = ZX_PACKAGE_HEADER_KEY;
    const char *dict = NULL;
    const char *extract = NULL;
    const char *file = NULL;
    bool json = false;
    bool quiet = false;
    bool force = false;
};

static void print_help(void)
{
    printf("Usage: loupe [options] FILE\n"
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
           "  -q                             print no report: the exit status tells\n"
           "  -h, --help                     show this help\n"
           "  -V, --version                  show the version\n"
           "\n"
           "Exit status: 0 valid, 1 faults found, 2 usage error, 3 a file or folder cannot be read or "
           "written.\n",
           ZX_PACKAGE_HEADER_KEY);
}

static int usage_error(const char *format, const char *text)
{
    fprintf(stderr, "loupe: ");
    fprintf(stderr, format, shown(text).c_str());
    fprintf(stderr, "\nTry 'loupe --help'.\n");
    return EXIT_USAGE;
}

/* The report, help and version go to standard output; one that cannot be
 * written (a full device, say) is a failure, not a silent success. */
static int flushed(int status)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return status;
    fprintf(stderr, "loupe: cannot write to standard output: %s\n", strerror(errno));
    return EXIT_IO;
}

static bool takes_value(const char *name)
{
    return strcmp(name, "--format") == 0 || strcmp(name, "--key") == 0 || strcmp(name, "--dict") == 0
           || strcmp(name, "--extract") == 0;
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
        fprintf(stderr, "loupe: --key \"%s\" reads as 0x%04X: the number ends before \"%s\"\n",
                shown(value).c_str(), key, shown(end).c_str());
    opt->key = (uint16_t)key;
    return 0;
}

static int set_value(Options *opt, const std::string &name, const char *value)
{
    if (name == "--format") {
        if (strcmp(value, "package") == 0)
            opt->format = FORMAT_PACKAGE;
        else if (strcmp(value, "banks") == 0)
            opt->format = FORMAT_BANKS;
        else if (strcmp(value, "packed") == 0)
            opt->format = FORMAT_PACKED;
        else
            return usage_error("--format takes package, banks or packed, not \"%s\"", value);
    } else if (name == "--key") {
        return set_key(opt, value);
    } else if (name == "--dict") {
        opt->dict = value;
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
            printf("loupe %s\n", ZX_VERSION);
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
    FILE *file = tool_open_input(path);
    if (file == NULL) {
        fprintf(stderr, "loupe: cannot open %s: %s\n", shown(path).c_str(), strerror(errno));
        return EXIT_IO;
    }
    int status = 0;
    const uint64_t limit = LOUPE_MAX_FILE < SIZE_MAX ? LOUPE_MAX_FILE : SIZE_MAX;
    if (tool_input_size(file, size) != 0) {
        fprintf(stderr, "loupe: cannot read %s: it %s\n", shown(path).c_str(),
                tool_input_size_problem(errno));
        status = EXIT_IO;
    } else if (*size > limit) {
        status = EXIT_FAULT;
    } else {
        const int read = tool_read_exact(file, (size_t)*size, data);
        if (read == TOOL_READ_NO_MEMORY)
            fprintf(stderr, "loupe: not enough memory to read %s (%llu bytes)\n", shown(path).c_str(),
                    (unsigned long long)*size);
        else if (read != 0)
            fprintf(stderr, "loupe: cannot read %s: %s\n", shown(path).c_str(),
                    errno != 0 ? strerror(errno) : "it ended early");
        status = read == 0 ? 0 : EXIT_IO;
    }
    fclose(file);
    return status;
}

static int seek_to(FILE *file, uint64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(file, (__int64)offset, SEEK_SET);
#else
    return fseeko(file, (off_t)offset, SEEK_SET);
#endif
}

/* Measures the dictionary and reads its last 64 KiB, all a block can use. */
static int read_dictionary(const char *path, Dictionary *dict)
{
    dict->path = path;
    FILE *file = tool_open_input(path);
    if (file == NULL) {
        fprintf(stderr, "loupe: cannot open the dictionary %s: %s\n", shown(path).c_str(), strerror(errno));
        return EXIT_IO;
    }
    int status = 0;
    uint8_t *data = NULL;
    const uint64_t window = PACKED_DICT_WINDOW;
    if (tool_input_size(file, &dict->size) != 0) {
        fprintf(stderr, "loupe: cannot read the dictionary %s: it %s\n", shown(path).c_str(),
                tool_input_size_problem(errno));
        status = EXIT_IO;
    } else {
        const uint64_t tail = dict->size < window ? dict->size : window;
        if (seek_to(file, dict->size - tail) != 0 || tool_read_exact(file, (size_t)tail, &data) != 0) {
            fprintf(stderr, "loupe: cannot read the dictionary %s: %s\n", shown(path).c_str(),
                    strerror(errno));
            status = EXIT_IO;
        } else {
            dict->window.assign(data, data + tail);
        }
    }
    free(data);
    fclose(file);
    return status;
}

static Probe inspect(enum LoupeFormat format, const Input &in, const Options &opt, const Dictionary &dict,
                     Report &report)
{
    switch (format) {
    case FORMAT_PACKAGE:
        return inspect_package(in, opt.key, report);
    case FORMAT_BANKS:
        return inspect_banks(in, report);
    case FORMAT_PACKED:
    case FORMAT_UNKNOWN:
        break;
    }
    return inspect_packed(in, dict, report);
}

/* Tries each format in turn; a file that fits none gets a report that says
 * which came closest and why each failed. */
static void detect(const Input &in, const Options &opt, const Dictionary &dict, Report &report)
{
    const enum LoupeFormat order[] = {FORMAT_PACKAGE, FORMAT_BANKS, FORMAT_PACKED};
    Probe probes[3];
    for (int i = 0; i < 3; ++i) {
        Report attempt;
        probes[i] = inspect(order[i], in, opt, dict, attempt);
        if (probes[i].fits) {
            report = std::move(attempt);
            return;
        }
    }
    int closest = 0;
    for (int i = 1; i < 3; ++i)
        closest = probes[i].closeness > probes[closest].closeness ? i : closest;
    report.format = FORMAT_UNKNOWN;
    report.fields.push_back(text_value(
        "closest", "closest", probes[closest].closeness >= 2 ? format_name(order[closest]) : "none of them"));
    for (int i = 0; i < 3; ++i) {
        Fault why = probes[i].cause;
        why.where = format_name(order[i]);
        why.message = why.where + ": " + probes[i].reason;
        report.faults.push_back(why);
    }
}

static bool payloads_complete(const Report &report)
{
    switch (report.format) {
    case FORMAT_PACKAGE:
        return report.payloads.size() == 2;
    case FORMAT_BANKS:
        return !report.payloads.empty() && report.payloads.size() == report.rows.size();
    case FORMAT_PACKED:
        return report.payloads.size() == 1;
    case FORMAT_UNKNOWN:
        break;
    }
    return false;
}

static int extract(const Report &report, const Input &in, const Options &opt, Extraction *done)
{
    if (!payloads_complete(report)) {
        fprintf(stderr, "loupe: %s: not every payload can be read from it; nothing was extracted\n",
                shown(in.path).c_str());
        return EXIT_FAULT;
    }
    if (!report.faults.empty() && !opt.force) {
        fprintf(stderr, "loupe: %s has faults; nothing was extracted (--force extracts it anyway)\n",
                shown(in.path).c_str());
        return EXIT_FAULT;
    }
    // "forced" means extracted in spite of faults: the rebuilt file will differ.
    const bool forced = opt.force && !report.faults.empty();
    return extract_payloads(report, in, opt.extract, forced, done) == 0 ? 0 : EXIT_IO;
}

static void print_report(const Input &in, const Report &report, const Options &opt, const Extraction *done)
{
    if (opt.quiet)
        return;
    if (opt.json)
        print_json(stdout, in, report, done);
    else
        print_text(stdout, in, report, done);
}

/* Inspects, extracts and reports; returns the exit status. */
static int check_file(const Input &in, const Options &opt, const Dictionary &dict)
{
    Report report;
    if (opt.format == FORMAT_UNKNOWN)
        detect(in, opt, dict, report);
    else
        inspect(opt.format, in, opt, dict, report);
    if (opt.dict != NULL && report.format != FORMAT_PACKED)
        add_warning(report, "--dict", "%s is not used: the file is not a packed image", opt.dict);

    Extraction done;
    int extracted = 0;
    if (opt.extract != NULL)
        extracted = extract(report, in, opt, &done);
    print_report(in, report, opt, opt.extract != NULL && extracted == 0 ? &done : NULL);
    const int status = extracted != 0 ? extracted : report.faults.empty() ? EXIT_VALID : EXIT_FAULT;
    return flushed(status);
}

/* A file larger than any the tools write is reported without being read. */
static int report_too_large(const char *path, uint64_t size, const Options &opt)
{
    const Input in{path, NULL, size < SIZE_MAX ? (size_t)size : SIZE_MAX};
    Report report;
    add_value_fault(report, "file", "size", VALUE_NUMBER, size, LOUPE_MAX_FILE,
                    "%llu bytes, more than any file emberwrap, stitch or squeezer writes (%llu)",
                    (unsigned long long)size, (unsigned long long)LOUPE_MAX_FILE);
    print_report(in, report, opt, NULL);
    if (opt.extract != NULL)
        fprintf(stderr, "loupe: %s is not a file the tools write; nothing was extracted\n",
                shown(path).c_str());
    return flushed(EXIT_FAULT);
}

/* Whether standard output was closed when the program started: the report
 * would then vanish into the /dev/null put in its place. */
static bool stdout_closed(void)
{
#if defined(_WIN32)
    return false;
#else
    return fcntl(1, F_GETFD) == -1 && errno == EBADF;
#endif
}

static int run_loupe(int argc, char **argv)
{
    const bool no_stdout = stdout_closed();
    tool_protect_std_descriptors();
    Options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed > 0)
        return parsed;
    if (no_stdout && (parsed < 0 || !opt.quiet)) {
        fprintf(stderr, "loupe: standard output is closed; nothing can be written to it\n");
        return EXIT_IO;
    }
    if (parsed < 0)
        return flushed(EXIT_VALID);

    uint8_t *data = NULL;
    uint64_t size = 0;
    int status = read_input(opt.file, &data, &size);
    Dictionary dict{NULL, 0, {}};
    if (status == 0 && opt.dict != NULL)
        status = read_dictionary(opt.dict, &dict);
    if (status == 0)
        status = check_file(Input{opt.file, data, (size_t)size}, opt, dict);
    else if (status == EXIT_FAULT && data == NULL)
        status = report_too_large(opt.file, size, opt);
    free(data);
    return status;
}

TOOL_MAIN(run_loupe)

// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "format_banks.h"
#include "format_packed.h"
#include "tool_console.h"
#include "tool_io.h"
#include "zx_build_config.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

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

/* The name that stands for standard input. */
static const char k_stdin_name[] = "-";

struct Options {
    enum LoupeFormat format = FORMAT_UNKNOWN; /* FORMAT_UNKNOWN: detect it */
    uint16_t key = ZX_PACKAGE_HEADER_KEY;
    const char *dict = NULL;
    const char *extract = NULL;
    std::vector<const char *> files;
    bool json = false;                  /* --json or --json-lines */
    bool json_lines = false;            /* one object per line, however many files */
    bool json_array = false;            /* --json given */
    const char *diff[2] = {NULL, NULL}; /* --diff OLD NEW */
    bool quiet = false;
    bool force = false;
    std::vector<Expectation> expect; /* --expect, in the order given */
    std::vector<Against> against;    /* --against, in the order given */
};

/* Prints "loupe: " and the message on standard error, and keeps the first
 * such message of a file's run in *said (NULL: nowhere), for the JSON that
 * stands in for a report that could not be made. */
static void say(std::string *said, const char *format, ...) TOOL_PRINTF(2, 3);
static void say(std::string *said, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vstrf(format, args);
    va_end(args);
    tool_printf(stderr, "loupe: %s\n", text.c_str());
    if (said != NULL && said->empty())
        *said = text;
}

static void print_help(void)
{
    tool_printf(stdout,
                "Usage: loupe [options] FILE...\n"
                "       loupe [options] --diff OLD NEW\n"
                "Checks files that emberwrap, stitch or squeezer wrote and reports every field and fault;\n"
                "with --diff, checks two and reports how they differ. FILE - reads standard input.\n"
                "\n"
                "Options:\n"
                "  --format package|banks|packed  the file's format (default: detected)\n"
                "  --key N                        the package header key (default: 0x%04X)\n"
                "  --dict FILE                    the dictionary a packed image was made with\n"
                "  --json                         print JSON: one object, or an array of them for\n"
                "                                 several files\n"
                "  --json-lines                   print one JSON object per file, one per line\n"
                "  --extract DIR                  write the payloads into DIR and print the command\n"
                "                                 that rebuilds FILE from them (one FILE only)\n"
                "  --force                        extract even from a file with faults\n"
                "  --expect FIELD=VALUE           a fault unless the report's FIELD is VALUE (repeatable)\n"
                "  --against PAYLOAD=FILE         a fault unless the payload's bytes are FILE (repeatable)\n"
                "  --diff OLD NEW                 compare two files of one format: changed header fields\n"
                "                                 and payloads, banks matched by base address\n"
                "  -q                             print no report: the exit status tells\n"
                "  -h, --help                     show this help\n"
                "  -V, --version                  show the version\n"
                "\n"
                "Exit status: 0 valid, 1 faults found, 2 usage error, 3 a file or folder cannot be read or "
                "written, or memory ran out; with several files, the highest of theirs.\n"
                "With --diff: 0 equal in content, 1 they differ, 2 usage error, 3 a file cannot be read.\n",
                ZX_PACKAGE_HEADER_KEY);
}

/* Whether the command line asks for JSON, so that a usage error is said in
 * JSON on standard output too. */
static bool asks_for_json(int argc, char **argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--json") == 0 || strcmp(argv[i], "--json-lines") == 0)
            return true;
    }
    return false;
}

/* Writes text to standard output at once. Returns 0, or -1 with errno set. */
static int write_out(const std::string &text)
{
    return tool_console_write(stdout, text.data(), text.size()) == (int)text.size() ? 0 : -1;
}

/* fixed: scripts match the "loupe: " that begins every message, and this hint */
static int usage_error(bool json, const char *format, const char *text)
{
    std::string said;
    const std::string shown_text = shown(text);
    say(&said, format, shown_text.c_str());
    tool_printf(stderr, "Try 'loupe --help'.\n");
    if (json)
        write_out(json_error(NULL, EXIT_USAGE, said) + "\n");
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
        return usage_error(opt->json, "--key takes a 16-bit number (0 to 0xFFFF), not \"%s\"", value);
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
            return usage_error(opt->json, "%s", why.c_str());
    } else {
        opt->against.emplace_back();
        if (!parse_against(value, &opt->against.back(), &why))
            return usage_error(opt->json, "%s", why.c_str());
    }
    return 0;
}

static int set_value(Options *opt, const std::string &name, const char *value)
{
    if (name == "--format") {
        const FormatInfo *format = format_named(value);
        if (format == NULL)
            return usage_error(opt->json, "--format takes package, banks or packed, not \"%s\"", value);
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
        opt->json = opt->json_array = true;
    else if (strcmp(arg, "--json-lines") == 0)
        opt->json = opt->json_lines = true;
    else if (strcmp(arg, "-q") == 0)
        opt->quiet = true;
    else if (strcmp(arg, "--force") == 0)
        opt->force = true;
    else
        return usage_error(opt->json, "unknown option \"%s\"", arg);
    return 0;
}

/* What is wrong with the files named, or NULL. */
static const char *files_problem(const Options &opt)
{
    size_t stdin_count = 0;
    for (const char *file : opt.files)
        stdin_count += strcmp(file, k_stdin_name) == 0;
    if (opt.files.empty())
        return "no FILE given";
    if (opt.json_lines && opt.json_array)
        return "--json and --json-lines are two ways to print; give one";
    if (stdin_count > 1)
        return "standard input (-) can be read once only";
    if (opt.extract != NULL && opt.files.size() > 1)
        return "--extract takes one FILE only";
    return NULL;
}

/* Parses the command line. Returns -1 when it asks for help or the version
 * (already printed), 0, or EXIT_USAGE. */
static int parse_options(int argc, char **argv, Options *opt)
{
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || strcmp(arg, "-") == 0) {
            opt->files.push_back(arg);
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
        } else if (strcmp(arg, "--diff") == 0) {
            if (opt->diff[0] != NULL || i + 2 >= argc)
                return usage_error(opt->json, "%s takes two files, OLD and NEW, once", arg);
            opt->diff[0] = argv[++i];
            opt->diff[1] = argv[++i];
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
                return usage_error(opt->json, "%s needs a value", name.c_str());
            if (set_value(opt, name, value) != 0)
                return EXIT_USAGE;
        }
    }
    if (opt->diff[0] != NULL && (!opt->files.empty() || opt->extract != NULL))
        return usage_error(opt->json, "--diff compares OLD and NEW only; \"%s\" is not for it",
                           !opt->files.empty() ? opt->files[0] : "--extract");
    if (opt->diff[0] != NULL && (!opt->expect.empty() || !opt->against.empty()))
        return usage_error(opt->json, "--diff compares OLD and NEW only; \"%s\" is not for it",
                           !opt->expect.empty() ? "--expect" : "--against");
    /* Standard input read for OLD has nothing left for NEW. */
    if (opt->diff[0] != NULL && strcmp(opt->diff[0], k_stdin_name) == 0
        && strcmp(opt->diff[1], k_stdin_name) == 0)
        return usage_error(opt->json, "%s", "standard input (-) can be read once only");
    const char *problem = opt->diff[0] != NULL ? NULL : files_problem(*opt);
    if (problem != NULL)
        return usage_error(opt->json, "%s", problem);
    return 0;
}

/* Measures the dictionary and reads its last 64 KiB, all a block can use. */
static int read_dictionary(const char *path, Dictionary *dict, std::string *said)
{
    dict->path = path;
    struct ToolInput in;
    const enum ToolReadStep step = tool_read_file(path, UINT64_MAX, PACKED_DICT_WINDOW, &in);
    dict->size = in.size;
    if (step == TOOL_READ_OK)
        dict->window.assign(in.data, in.data + in.length);
    free(in.data);
    if (step == TOOL_READ_OPEN)
        say(said, "cannot open the dictionary %s: %s", shown(path).c_str(), tool_strerror(in.errnum));
    else if (step == TOOL_READ_SIZE)
        say(said, "cannot read the dictionary %s: it %s", shown(path).c_str(),
            tool_input_size_problem(in.errnum));
    else if (step != TOOL_READ_OK)
        say(said, "cannot read the dictionary %s: %s", shown(path).c_str(),
            in.errnum != 0 ? tool_strerror(in.errnum) : "it ended early");
    return step == TOOL_READ_OK ? 0 : EXIT_IO;
}

/* Where the reports go: text separated by an empty line, one JSON object,
 * an array of them for several files, or one object per line. */
class Output
{
public:
    Output(const Options &options) : opt(options) {}

    /* Returns 0, or -1 with errno set when it could not be written. */
    int text_report(const Input &in, const Report &report, const Extraction *extraction)
    {
        if (opt.quiet)
            return 0;
        if (printed++ > 0 && write_out("\n") != 0)
            return -1;
        return print_text(stdout, in, report, extraction) == 0 && fflush(stdout) == 0 ? 0 : -1;
    }

    int json_object(const std::string &object)
    {
        if (opt.quiet)
            return 0;
        const std::string text = framed(object);
        ++printed;
        /* Out at once: a file cut short under its mapping ends the process
         * without the buffer's flush (see last_words). */
        return write_out(text) == 0 && fflush(stdout) == 0 ? 0 : -1;
    }

    /* What standard output must end with when checking path ends the
     * process with status and message: its JSON in place, and the array
     * closed; nothing for a text report. */
    std::string last_words(const char *path, int status, const std::string &message) const
    {
        if (opt.quiet || !opt.json)
            return std::string();
        return framed(json_error(path, status, message)) + (array() ? "\n]\n" : "");
    }

    int report(const Input &in, const Report &report, const Extraction *extraction)
    {
        return opt.json ? json_object(json_report(in, report, extraction))
                        : text_report(in, report, extraction);
    }

    /* What stands for the report of a file that could not be checked. */
    int failure(const char *path, int status, const std::string &said)
    {
        return opt.json ? json_object(json_error(path, status, said)) : 0;
    }

    /* How many reports or failures went out. */
    size_t count() const { return printed; }

    int finish() { return !opt.quiet && opt.json && array() && printed > 0 ? write_out("\n]\n") : 0; }

private:
    bool array() const { return !opt.json_lines && opt.files.size() > 1; }

    /* The object as the next of the output: in the array, or on a line. */
    std::string framed(const std::string &object) const
    {
        if (!array())
            return object + "\n";
        return (printed == 0 ? "[\n" : ",\n") + object;
    }

    const Options &opt;
    size_t printed = 0;
};

static int extract(const Report &report, const Input &in, const Options &opt, Extraction *done,
                   std::string *said)
{
    if (!payloads_complete(report)) {
        say(said, "%s: not every payload can be read from it; nothing was extracted", shown(in.path).c_str());
        return EXIT_FAULT;
    }
    if (!report.faults.empty() && !opt.force) {
        say(said, "%s has faults; nothing was extracted (--force extracts it anyway)",
            shown(in.path).c_str());
        return EXIT_FAULT;
    }
    // "forced" means extracted in spite of faults: the rebuilt file will differ.
    const bool forced = opt.force && !report.faults.empty();
    ToolError err;
    if (extract_payloads(report, in, opt.extract, forced, done, &err) == 0)
        return 0;
    say(said, "%s", err.message);
    return EXIT_IO;
}

/* What check_file was doing, for the message when memory runs out. */
enum Stage { STAGE_CHECK, STAGE_EXTRACT, STAGE_REPORT };

/* Says that memory ran out at stage: the machine's limit, which says
 * nothing of the file. why says what needed it (NULL: not known). Returns
 * EXIT_IO. */
static int no_memory(const char *path, const Options &opt, enum Stage stage, const char *why,
                     std::string *said)
{
    const std::string file = shown(path);
    /* fixed: scripts tell these from the file's faults by status 3 and this text */
    if (stage == STAGE_EXTRACT)
        say(said, "cannot extract %s: not enough memory", file.c_str());
    else if (stage == STAGE_REPORT)
        say(said, "cannot report on %s: not enough memory", file.c_str());
    else
        say(said, "cannot check %s: %s%s", file.c_str(), why != NULL ? why : "not enough memory",
            opt.extract != NULL ? "; nothing was extracted" : "");
    return EXIT_IO;
}

/* A --against FILE that cannot be read: nothing is reported. */
static int cannot_compare(const ToolError &err, std::string *said)
{
    say(said, "%s", err.message);
    return EXIT_IO;
}

/* Inspects, extracts and reports; returns the exit status. */
static int check_file(const Input &in, const Options &opt, const Settings &given, Output &out,
                      std::string *said)
{
    enum Stage stage = STAGE_CHECK;
    try {
        Report report;
        inspect_file(in, opt.format, given, report);
        if (!report.cannot_check.empty())
            return no_memory(in.path, opt, stage, report.cannot_check.c_str(), said);
        if (opt.format != FORMAT_UNKNOWN)
            report.detection = DETECTION_GIVEN;
        if (opt.dict != NULL && report.format != FORMAT_PACKED)
            add_warning(report, "--dict", "%s is not used: the file is not a packed image", opt.dict);
        /* The digests go into the report and the --expect sha256: checks;
         * a run that prints no report and checks none has no use for them. */
        if (!opt.quiet || !opt.expect.empty())
            add_digests(in, report);
        if (check_expectations(in, opt.expect, report) != 0)
            return no_memory(in.path, opt, stage, report.cannot_check.c_str(), said);
        ToolError against_err;
        if (check_against(in, opt.against, report, &against_err) != 0)
            return cannot_compare(against_err, said);

        Extraction done;
        int extracted = 0;
        if (opt.extract != NULL) {
            stage = STAGE_EXTRACT;
            extracted = extract(report, in, opt, &done, said);
        }
        stage = STAGE_REPORT;
        report.status = extracted != 0 ? extracted : report.faults.empty() ? EXIT_VALID : EXIT_FAULT;
        report.error = *said;
        if (out.report(in, report, opt.extract != NULL && extracted == 0 ? &done : NULL) != 0
            && errno == ENOMEM)
            return no_memory(in.path, opt, stage, NULL, said);
        return report.status;
    } catch (const std::bad_alloc &) {
        return no_memory(in.path, opt, stage, NULL, said);
    }
}

/* A file larger than any the tools write is reported without being read;
 * a pipe that passes the limit has no size but "more than" it. */
static int report_too_large(const char *path, uint64_t size, bool from_pipe, const Options &opt, Output &out,
                            std::string *said)
{
    const Input in{path, NULL, size < SIZE_MAX ? (size_t)size : SIZE_MAX};
    Report report;
    if (from_pipe)
        add_value_fault(report, "file", "size", VALUE_NUMBER, size, LOUPE_MAX_FILE,
                        "more than %llu bytes, more than any file emberwrap, stitch or squeezer writes",
                        (unsigned long long)LOUPE_MAX_FILE);
    else
        add_value_fault(report, "file", "size", VALUE_NUMBER, size, LOUPE_MAX_FILE,
                        "%llu bytes, more than any file emberwrap, stitch or squeezer writes (%llu)",
                        (unsigned long long)size, (unsigned long long)LOUPE_MAX_FILE);
    report.status = EXIT_FAULT;
    report.detection = opt.format != FORMAT_UNKNOWN ? DETECTION_GIVEN : DETECTION_NONE;
    if (opt.extract != NULL)
        say(said, "%s is not a file the tools write; nothing was extracted", shown(path).c_str());
    report.error = *said;
    if (out.report(in, report, NULL) != 0 && errno == ENOMEM)
        return no_memory(path, opt, STAGE_REPORT, NULL, said);
    return EXIT_FAULT;
}

/* Maps or reads one file, then checks and reports it; returns its exit
 * status. */
static int take_and_check(const char *path, const Options &opt, const Settings &given, Output &out)
{
    std::string said;
    const size_t reports = out.count();
    LoadedInput loaded;
    const std::string why = load_input(path, &loaded);
    int status = EXIT_IO;
    if (!why.empty()) {
        say(&said, "%s", why.c_str());
    } else if (loaded.too_large) {
        status = report_too_large(path, loaded.size, loaded.from_pipe, opt, out, &said);
    } else {
        /* Should the file shrink under its mapping, the output ends whole. */
        tool_map_fault_output(&loaded.map, out.last_words(path, EXIT_IO, cut_short_text(path)).c_str());
        status = check_file(loaded.input(path), opt, given, out, &said);
    }
    if (out.count() == reports && status == EXIT_IO)
        out.failure(path, status, said);
    return status;
}

/* Checks every file in turn; returns the highest exit status. */
static int check_files(const Options &opt)
{
    Output out(opt);
    Settings given{opt.key, Dictionary{NULL, 0, {}}};
    std::string said;
    if (opt.dict != NULL && read_dictionary(opt.dict, &given.dict, &said) != 0) {
        out.failure(NULL, EXIT_IO, said);
        out.finish();
        return EXIT_IO;
    }
    int worst = EXIT_VALID;
    for (size_t i = 0; i < opt.files.size(); ++i) {
        int status;
        try {
            status = take_and_check(opt.files[i], opt, given, out);
        } catch (const std::bad_alloc &) {
            std::string why;
            status = no_memory(opt.files[i], opt, STAGE_CHECK, NULL, &why);
            out.failure(opt.files[i], status, why);
        }
        worst = status > worst ? status : worst;
    }
    out.finish();
    return worst;
}

/* Reads the dictionary, then compares the two files. */
static int diff_command(const Options &opt)
{
    Settings given{opt.key, Dictionary{NULL, 0, {}}};
    std::string said;
    try {
        if (opt.dict != NULL && read_dictionary(opt.dict, &given.dict, &said) != 0) {
            if (opt.json && !opt.quiet)
                write_out(json_error(NULL, EXIT_IO, said) + "\n");
            return EXIT_IO;
        }
    } catch (const std::bad_alloc &) {
        return no_memory(opt.dict, opt, STAGE_CHECK, NULL, NULL);
    }
    return diff_files(opt.diff[0], opt.diff[1], opt.format, given, opt.json, opt.quiet);
}

static int run_loupe(int argc, char **argv)
{
    tool_protect_std_descriptors(0);
    /* A report to a standard output closed at the start would vanish into
     * the /dev/null put in its place. */
    const bool no_stdout = !tool_was_open_at_start(1);
    Options opt;
    opt.json = asks_for_json(argc, argv);
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed > 0)
        return parsed;
    if (no_stdout && (parsed < 0 || !opt.quiet)) {
        tool_printf(stderr, "loupe: standard output is closed; nothing can be written to it\n");
        return EXIT_IO;
    }
    if (parsed < 0)
        return flushed(EXIT_VALID);
    if (opt.diff[0] != NULL)
        return flushed(diff_command(opt));
    return flushed(check_files(opt));
}

TOOL_MAIN(run_loupe, "loupe", EXIT_USAGE)

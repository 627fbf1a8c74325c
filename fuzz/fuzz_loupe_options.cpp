// SPDX-License-Identifier: Apache-2.0
// loupe's whole command on any argument list and input file, run in a fresh
// folder of its own. Its parser ends with the usage status 2 exactly when the
// rules of its help refuse the list (a model of them below); help and the
// version end with 0 and everything else with 0, 1 or 3. The rebuild command
// of an extraction, always shown with it in the text report and split into
// words by the POSIX shell's rules (a splitter below that refuses any
// character the shell would expand or act on), names every path loupe wrote
// into the folder it was given and nothing else there but the rebuilt file's
// name, and the dictionary as given, each perhaps behind "./" where it starts
// with '-'. Whatever the arguments, nothing is written
// outside that folder: the folders of the extraction path and the payloads
// directly in it are all that is new, no temporary file is left, and the
// input is unchanged.
#include "fuzz_folders.h"
#include "tool_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

// loupe's main.cpp as it is, its entry renamed so the fuzzer can call it.
#define main loupe_main
#include "../loupe/main.cpp"
#undef main

namespace
{

std::string g_parent; // the fuzzer's folder: only "run" and "stdout" are in it
std::string g_run;    // made anew for each input
int g_out = -1;       // what loupe prints to standard output, per input
int g_stdout = -1;    // the fuzzer's own standard output and error, kept
int g_stderr = -1;
int g_null = -1;
int g_stdin = -1;    // the fuzzer's standard input, kept
int g_empty_in = -1; // what "-" reads: nothing
int g_cwd = -1;      // the fuzzer's own working folder, where its corpus may lie

const char k_input[] = "in.bin";
const char k_dict[] = "d.dict";
const char k_dict_bytes[] = "a dictionary of a few bytes";

std::string read_fd(int fd)
{
    std::string text;
    char buffer[4096];
    if (lseek(fd, 0, SEEK_SET) != 0)
        abort();
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, (size_t)n);
    return text;
}

std::string read_path(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::string("\x01missing");
    std::string text = read_fd(fd);
    close(fd);
    return text;
}

// ---- The rules of loupe's help, as a model ----------------------------------

struct Model {
    bool usage = false; // status 2
    bool help = false;  // help or version: status 0
    const char *extract = NULL;
    const char *dict = NULL;
    bool json = false;
    bool quiet = false;
    bool diff = false;
};

bool valid_key(const char *value)
{
    uint32_t key = 0;
    return tool_parse_number(value, &key, NULL) && key <= 0xFFFF;
}

// --expect's numbers: decimal without a leading zero, or 0x or 0X and hex
// digits, the whole text, in 64 bits.
bool strict_number(const std::string &text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()
        || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    if (hex) {
        const size_t first = digits.find_first_not_of('0');
        return first == std::string::npos || digits.size() - first <= 16;
    }
    return (digits[0] != '0' || digits.size() == 1)
           && (digits.size() < 20 || (digits.size() == 20 && digits <= "18446744073709551615"));
}

// prefix followed by a decimal index without a leading zero: bank2, entry0.
bool indexed(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size())
        return false;
    const std::string index = name.substr(prefix.size());
    return index.find_first_not_of("0123456789") == std::string::npos
           && (index[0] != '0' || index.size() == 1);
}

bool payload_name(const std::string &name)
{
    return name == "file" || name == "version" || name == "ember" || name == "image" || indexed(name, "bank");
}

bool one_of(const std::string &word, const std::set<std::string> &words)
{
    return words.count(word) > 0;
}

// FIELD=VALUE as loupe(1) describes --expect.
bool valid_expectation(const std::string &text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string field = text.substr(0, equals), value = text.substr(equals + 1);
    if (field == "format")
        return one_of(value, {"package", "banks", "packed"});
    if (field.compare(0, 7, "sha256:") == 0)
        return payload_name(field.substr(7)) && value.size() == 64
               && value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    const size_t dot = field.find('.');
    if (dot == std::string::npos)
        return one_of(field,
                      {"header_key", "header_crc", "table_crc", "file_size", "entry_count", "bank_count",
                       "data_end", "dict_size", "dict_addr", "load_addr", "uncompressed_size", "block_size"})
               && strict_number(value);
    const std::string row = field.substr(0, dot), key = field.substr(dot + 1);
    if (indexed(row, "bank"))
        return one_of(key, {"bank", "count_or_number", "base", "length", "end", "offset", "data_crc",
                            "header_crc"})
               && strict_number(value);
    if (indexed(row, "entry") || row == "version" || row == "ember")
        return key == "name"
               || (one_of(key, {"index", "type", "offset", "length", "fill", "data_crc"})
                   && strict_number(value));
    return false;
}

// PAYLOAD=FILE as loupe(1) describes --against.
bool valid_against(const std::string &text)
{
    const size_t equals = text.find('=');
    return equals != std::string::npos && text.substr(0, equals) != "file"
           && payload_name(text.substr(0, equals)) && equals + 1 < text.size();
}

Model model(const std::vector<char *> &args)
{
    bool checks = false; // --expect or --against
    Model m;
    size_t files = 0, stdin_named = 0;
    bool ended = false, diff = false, json_array = false, json_lines = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string arg = args[i];
        if (ended || arg.empty() || arg[0] != '-' || arg == "-") {
            ++files;
            stdin_named += arg == "-";
            continue;
        }
        if (arg == "--diff") {
            if (diff || i + 2 >= args.size()) {
                m.usage = true;
                return m;
            }
            diff = true;
            i += 2;
            continue;
        }
        if (arg == "--") {
            ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") {
            m.help = true;
            return m;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (name == "--format" || name == "--key" || name == "--dict" || name == "--extract"
            || name == "--expect" || name == "--against") {
            const char *value = NULL;
            if (equals != std::string::npos)
                value = args[i] + equals + 1;
            else if (i + 1 < args.size())
                value = args[++i];
            const bool good =
                value != NULL
                && (name == "--format" ? strcmp(value, "package") == 0 || strcmp(value, "banks") == 0
                                             || strcmp(value, "packed") == 0
                    : name == "--key"     ? valid_key(value)
                    : name == "--expect"  ? valid_expectation(value)
                    : name == "--against" ? valid_against(value)
                                          : true);
            if (!good) {
                m.usage = true;
                return m;
            }
            checks = checks || name == "--expect" || name == "--against";
            if (name == "--dict")
                m.dict = value;
            else if (name == "--extract")
                m.extract = value;
        } else if (arg == "--json" || arg == "--json-lines") {
            m.json = true;
            (arg == "--json" ? json_array : json_lines) = true;
        } else if (arg == "-q") {
            m.quiet = true;
        } else if (arg != "--force") {
            m.usage = true;
            return m;
        }
    }
    if (diff)
        m.usage = files > 0 || m.extract != NULL || checks;
    else
        m.usage =
            files == 0 || stdin_named > 1 || (m.extract != NULL && files > 1) || (json_array && json_lines);
    m.diff = diff;
    return m;
}

// ---- A POSIX shell's word splitting -------------------------------------------

// Splits one command line into its words as the shell reads them. Returns
// false where the shell would not take the text literally: an unquoted
// operator, expansion, glob or tilde, an expansion in double quotes, or a
// quote left open.
bool shell_words(const std::string &line, std::vector<std::string> *words)
{
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == n || line[i] == '#')
            return true;
        std::string word;
        if (line[i] == '~')
            return false;
        while (i < n && line[i] != ' ' && line[i] != '\t') {
            const char c = line[i];
            if (c == '\'') {
                const size_t close = line.find('\'', i + 1);
                if (close == std::string::npos)
                    return false;
                word += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == '"') {
                ++i;
                while (true) {
                    if (i == n)
                        return false;
                    const char d = line[i];
                    if (d == '"') {
                        ++i;
                        break;
                    }
                    if (d == '$' || d == '`')
                        return false;
                    if (d == '\\' && i + 1 < n && strchr("$`\"\\\n", line[i + 1]) != NULL) {
                        if (line[i + 1] != '\n')
                            word += line[i + 1];
                        i += 2;
                        continue;
                    }
                    word += d;
                    ++i;
                }
            } else if (c == '\\') {
                if (i + 1 == n)
                    return false;
                if (line[i + 1] != '\n')
                    word += line[i + 1];
                i += 2;
            } else if (strchr("|&;<>()$`*?[\n", c) != NULL) {
                return false;
            } else {
                word += c;
                ++i;
            }
        }
        words->push_back(word);
    }
}

bool is_hex_word(const std::string &word)
{
    if (word.size() != 10 || word.compare(0, 2, "0x") != 0)
        return false;
    return word.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos;
}

// A path as the command must give it: itself, or behind "./" where it
// starts with '-', so that no tool reads it as an option.
std::string as_word(const std::string &path)
{
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

void check_rebuild(const std::string &command, const Model &m, const std::set<std::string> &written)
{
    std::vector<std::string> words;
    if (!shell_words(command, &words))
        abort();
    if (words.empty() || (words[0] != "emberwrap" && words[0] != "stitch" && words[0] != "squeezer"))
        abort();
    const std::string dir = std::string(m.extract) + tool_separator_after(m.extract);
    size_t paths = 0;
    bool rebuilt = false;
    std::set<std::string> named;
    for (size_t k = 1; k < words.size(); ++k) {
        const std::string &word = words[k];
        if (word == "--info" || word == "--ember" || word == "--output" || is_hex_word(word)
            || (words[0] == "squeezer" && word == "0"))
            continue;
        ++paths;
        if ((m.dict != NULL && word == as_word(m.dict)) || (words[0] == "squeezer" && word.empty()))
            continue;
        // A file directly in the folder as given: a payload written, or the
        // rebuilt file's name.
        bool found = false;
        for (const std::string &name : written) {
            if (word == as_word(dir + name)) {
                found = true;
                named.insert(name);
            }
        }
        if (found)
            continue;
        const std::string prefix = as_word(dir + "x");
        const std::string start = prefix.substr(0, prefix.size() - 1);
        if (word.compare(0, start.size(), start) != 0)
            abort();
        const std::string leaf = word.substr(start.size());
        unsigned number = 0;
        if (leaf != "rebuilt.bin"
            && !(sscanf(leaf.c_str(), "rebuilt-%u.bin", &number) == 1
                 && leaf == "rebuilt-" + std::to_string(number) + ".bin"))
            abort();
        if (rebuilt)
            abort();
        rebuilt = true;
    }
    if (!rebuilt || paths < 2 || named != written)
        abort();
}

// The folders of an extraction path given relative to the run's folder, as
// list_tree names them; false when it could lead elsewhere.
bool folders_of(const std::string &path, std::set<std::string> *folders, std::string *self)
{
    std::string made;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".") {
            made += part + "/";
            folders->insert(made);
        }
        start = end + 1;
    }
    *self = made;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_parent = fuzz_folders::make_folder("fuzz_loupe_options");
    g_run = g_parent + "/run";
    g_out = open((g_parent + "/stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    g_stdout = dup(1);
    g_stderr = dup(2);
    g_null = open("/dev/null", O_WRONLY);
    g_stdin = dup(0);
    g_empty_in = open("/dev/null", O_RDONLY);
    g_cwd = open(".", O_RDONLY | O_DIRECTORY);
    if (g_cwd < 0 || g_out < 0 || g_stdout < 0 || g_stderr < 0 || g_null < 0 || g_stdin < 0 || g_empty_in < 0)
        abort();
    // loupe's messages go nowhere; a sanitizer's report still shows.
    __sanitizer_set_report_fd((void *)(intptr_t)g_stderr);
    atexit([] { fuzz_folders::remove_tree(g_parent); });
    return 0;
}

// The input: a two-byte length (little-endian), that many bytes of the
// file in.bin, then the arguments, separated by zero bytes. d.dict stands
// beside it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return -1;
    const size_t length = data[0] | (size_t)data[1] << 8;
    if (length > size - 2)
        return -1;
    const std::string file((const char *)data + 2, length);
    std::vector<std::string> texts;
    if (size > 2 + length) {
        texts.emplace_back();
        for (size_t i = 2 + length; i < size; ++i) {
            if (data[i] == 0)
                texts.emplace_back();
            else
                texts.back() += (char)data[i];
        }
    }
    // Only paths that stay in the run's folder.
    for (const std::string &text : texts) {
        if (text.size() > 300 || (!text.empty() && text[0] == '/') || text == ".." || text.find("../") == 0
            || text.find("/..") != std::string::npos || text.find("=/") != std::string::npos
            || text.find("=..") != std::string::npos)
            return -1;
    }
    std::vector<char *> args;
    static char program[] = "loupe";
    args.push_back(program);
    for (std::string &text : texts)
        args.push_back(&text[0]);
    const Model m = model(args);
    std::set<std::string> expected_folders;
    std::string extract_dir;
    if (m.extract != NULL && !folders_of(m.extract, &expected_folders, &extract_dir))
        return -1;

    if (mkdir(g_run.c_str(), 0700) != 0 || chdir(g_run.c_str()) != 0)
        abort();
    FILE *in = fopen(k_input, "wb");
    FILE *dict = fopen(k_dict, "wb");
    if (in == NULL || dict == NULL || fwrite(file.data(), 1, file.size(), in) != file.size()
        || fputs(k_dict_bytes, dict) < 0 || fclose(in) != 0 || fclose(dict) != 0)
        abort();

    fflush(stdout);
    fflush(stderr);
    if (ftruncate(g_out, 0) != 0 || lseek(g_out, 0, SEEK_SET) != 0 || dup2(g_out, 1) < 0
        || dup2(g_null, 2) < 0 || dup2(g_empty_in, 0) < 0)
        abort();
    std::vector<char *> argv = args;
    argv.push_back(NULL);
    // libFuzzer's timer rings with SIGALRM, which the output rule's cleanup
    // takes while a temporary name is held, as it must in a program, for a
    // signal that ends the process; and the cleanup unblocks the signal
    // whatever its mask was. So the timer's rings are ignored while loupe
    // runs (a hang in loupe then shows by -max_total_time).
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignore, &before);
    const int status = loupe_main((int)args.size(), argv.data());
    sigaction(SIGALRM, &before, NULL);
    fflush(stdout);
    fflush(stderr);
    if (dup2(g_stdout, 1) < 0 || dup2(g_stderr, 2) < 0 || dup2(g_stdin, 0) < 0 || fchdir(g_cwd) != 0)
        abort();
    const std::string out = read_fd(g_out);

    if (m.usage != (status == 2))
        abort();
    if (m.help && (status != 0 || (out.compare(0, 6, "Usage:") != 0 && out.compare(0, 6, "loupe ") != 0)))
        abort();
    if (status != 0 && status != 1 && status != 2 && status != 3)
        abort();

    // Nothing new but the extraction's folders and the payloads directly in
    // its folder; the input as it was.
    std::set<std::string> found;
    fuzz_folders::list_tree(g_run, "", &found, true); // loupe makes no link, FIFO or device
    std::set<std::string> written;
    for (const std::string &entry : found) {
        if (entry == k_input || entry == k_dict || expected_folders.count(entry) != 0)
            continue;
        const std::string leaf = entry.substr(extract_dir.size());
        if (m.extract == NULL || entry.compare(0, extract_dir.size(), extract_dir) != 0 || leaf.empty()
            || leaf.find('/') != std::string::npos || leaf[0] == '.')
            abort();
        written.insert(leaf);
    }
    if (read_path(g_run + "/" + k_input) != file || read_path(g_run + "/" + k_dict) != k_dict_bytes)
        abort();

    // The rebuild command of the text report, where it is shown.
    const std::string label = "\nrebuild ";
    const size_t at = out.find(label);
    // An extraction the text report shows is always followed by its command.
    if (out.find("\nextracted ") != std::string::npos && at == std::string::npos)
        abort();
    if (m.extract != NULL && !m.json && !m.quiet && at != std::string::npos) {
        const size_t start = out.find_first_not_of(' ', at + label.size());
        const std::string command = out.substr(start, out.find('\n', start) - start);
        if (command.compare(0, 10, "not shown:") != 0)
            check_rebuild(command, m, written);
    }

    if (!fuzz_folders::remove_tree(g_run))
        abort();
    return 0;
}

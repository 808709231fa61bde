// A compiled stand-in for Ghostscript, MuPDF and Homebrew, and the child of
// the tool runner's tests. Its role comes from the name it is started under:
// "gs", "mutool" or "brew" answer like those tools, any other name is a
// runner child.
// Tools get almost no environment, so a tool reads its behaviour from the
// JSON file "<argv[0]>.behaviour"; a runner child takes it as argv[1].
//
// Keyed behaviours: an object under the output file's name ("c1.pdf", an
// intermediate's name), under "run <script name>" ("run normalize-info")
// or, for MuPDF, under "reading <input file's name>" is merged over the top
// level, the script's first, the input's next and the output's last, so
// that every candidate of one run folder can be told its own part (also
// one whose output name is not known beforehand) while the tool's probes
// stay untouched.
//
// "mutool run SCRIPT [options] IN OUT" does what the engine's script of
// that name promises, on the real PDF: normalize-info deletes the null
// entries of the Info dictionary; normalize-bilevel-images and
// recompress-streams rewrite losslessly with every Flate stream
// recompressed; recompress-icc-gray-jpeg and downsample-soft-masks write a
// valid PDF of the input. Any other script fails.
//
// Behaviour keys, all optional, acted on in this order:
//   unreadableImage: true  the process makes itself non-dumpable, so
//                  that its user can no longer read its /proc image (as
//                  a set-user-ID program's)
//   leaderEndsFirst: true  the main thread ends at once; another thread
//                  does all the rest once the main thread is gone
//   log: file      argv, folder, environment, /proc/self/exe, open
//                  descriptors, umask, blocked and ignored signals, as JSON
//   runLog: file   one line per run appended: argv, folder, environment and
//                  the device and inode of /proc/self/exe, as JSON
//   ignoreTerm     ignore SIGTERM
//   groupMember: {seconds, ignoreTerm}   leave a process in the group
//   grandchildHoldsStdout: seconds       a process keeping stdout open
//   temporaryFile: name  a file of that name in $TMPDIR, as Ghostscript
//                  keeps its "gs_*" files there while it runs
//   ready: file    "ready" written into it (a file or a named pipe) once all
//                  of the above is done, so that a test acts on a tool
//                  surely in that state, however slow the machine is
//   sleepSeconds   before anything is written
//   stdoutText, stdoutBytes, stderrText, stderrBytes
//   failWith: text a tool writes nothing, says text on stderr, exits 1
//   outputMode     how a tool writes OUT: "rewrite" (libqpdf into a
//                  temporary sibling renamed over OUT; the default),
//                  "renameTemporary" (the same through "OUT.tmp"),
//                  "leaveTemporary" ("OUT.tmp" written, OUT untouched),
//                  "empty" (OUT truncated to 0 bytes),
//                  "unlinkCreate" (unlink, then create anew, as MuPDF 1.21),
//                  "inPlace", "remove", "symlink", "directory"
//   writeFile: path    OUT gets that file's bytes, in place
//   outputBytes: n     OUT gets n bytes of ASCII, in place (past a limit)
//   changeFile: path   bytes appended to that file after OUT is written
//   extraFileBytes a file of that size left in the working folder
//   version, usage replace the tool's texts
//   prefix         brew --prefix answers it (else exit 1)
//   formulaPrefixes, formulaVersions: {formula: text}
//                  brew --prefix FORMULA, brew list --versions FORMULA
//   writeAfterSleep: {seconds, file}     write a file late
//   lingerSeconds  stay a while after all that
//   killSignal     raise it at the end; else exit with exitCode (0)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void writeCounted(int fd, std::int64_t count) {
    // ASCII whose tail shows where it was cut: the byte at i is 'a' + i % 26.
    std::string chunk(65536, '\0');
    std::int64_t written = 0;
    while (written < count) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(count - written, 65536));
        for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<char>('a' + (written + static_cast<std::int64_t>(i)) % 26);
        writeAll(fd, chunk.substr(0, size));
        written += static_cast<std::int64_t>(size);
    }
}

std::string statusLine(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) {
            auto value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "";
}

void writeLog(const std::string& path, int argc, char** argv) {
    Json log;
    log["argv"] = Json::array();
    for (int i = 0; i < argc; ++i) log["argv"].push_back(argv[i]);
    char folder[4096] = {};
    log["cwd"] = ::getcwd(folder, sizeof folder) ? folder : "";
    log["environment"] = Json::array();
    for (char** entry = environ; *entry; ++entry) log["environment"].push_back(*entry);
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    log["exe"] = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "";
    struct stat self {};
    ::stat("/proc/self/exe", &self);
    log["exeDevice"] = static_cast<std::uint64_t>(self.st_dev);
    log["exeInode"] = static_cast<std::uint64_t>(self.st_ino);
    std::vector<int> descriptors;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(listing);
        while (dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own) descriptors.push_back(fd);
        }
        ::closedir(listing);
    }
    std::sort(descriptors.begin(), descriptors.end());
    log["descriptors"] = descriptors;
    log["umask"] = statusLine("Umask");
    log["blockedSignals"] = statusLine("SigBlk");
    log["ignoredSignals"] = statusLine("SigIgn");
    log["processGroup"] = ::getpgrp();
    log["pid"] = ::getpid();
    std::ofstream(path) << log.dump() << '\n';
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void leaveGroupMember(const Json& member) {
    const pid_t pid = ::fork();
    if (pid != 0) return;
    if (member.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    // Not holding the pipes: only the group keeps it tied to the run.
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    sleepSeconds(member.value("seconds", 30.0));
    ::_exit(0);
}

void leaveStdoutHolder(double seconds) {
    if (::fork() != 0) return;
    sleepSeconds(seconds);
    ::_exit(0);
}

// What a script does to the document before it is written.
enum class Effect { none, deleteNullInfoEntries, recompressLosslessly };

void deleteNullInfoEntries(QPDF& pdf) {
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return;
    std::vector<std::string> nullKeys;
    for (auto& [key, value] : info.getDictAsMap())
        if (value.isNull()) nullKeys.push_back(key);
    for (const auto& key : nullKeys) info.removeKey(key);
}

// libqpdf's rewrite of IN: opens and renders like IN.
bool rewrite(const std::string& in, const std::string& out, Effect effect = Effect::none) {
    try {
        QPDF pdf;
        pdf.processFile(in.c_str());
        if (effect == Effect::deleteNullInfoEntries) deleteNullInfoEntries(pdf);
        QPDFWriter writer(pdf, out.c_str());
        writer.setStaticID(true);
        if (effect == Effect::recompressLosslessly) {
            writer.setCompressStreams(true);
            writer.setRecompressFlate(true);
        }
        writer.write();
        return true;
    } catch (const std::exception& error) {
        std::cerr << "fake tool: " << error.what() << '\n';
        return false;
    }
}

bool writeInPlace(const std::string& out, const std::function<void(int)>& write) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    write(fd);
    ::close(fd);
    return true;
}

bool writeOutput(const Json& behaviour, const std::string& in, const std::string& out, Effect effect = Effect::none) {
    if (behaviour.contains("writeFile")) {
        const std::string bytes = readText(behaviour["writeFile"].get<std::string>());
        return writeInPlace(out, [&](int fd) { writeAll(fd, bytes); });
    }
    if (behaviour.contains("outputBytes"))
        return writeInPlace(out, [&](int fd) { writeCounted(fd, behaviour["outputBytes"].get<std::int64_t>()); });
    const std::string mode = behaviour.value("outputMode", "rewrite");
    const std::string folder = out.substr(0, out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
    if (mode == "rewrite") {
        std::string temporary = (folder.empty() ? "." : folder) + "/.fake-tool-XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) return false;
        ::close(fd);
        if (!rewrite(in, temporary, effect)) return false;
        return ::rename(temporary.c_str(), out.c_str()) == 0;
    }
    // MuPDF's own way: the new file is "OUT.tmp" until it is renamed.
    if (mode == "renameTemporary") {
        const std::string temporary = out + ".tmp";
        if (!rewrite(in, temporary, effect)) return false;
        ::chmod(temporary.c_str(), 0600);
        return ::rename(temporary.c_str(), out.c_str()) == 0;
    }
    if (mode == "empty") return writeInPlace(out, [](int) {});
    if (mode == "unlinkCreate") {
        ::unlink(out.c_str());
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        ::close(fd);
        return rewrite(in, out, effect);
    }
    if (mode == "inPlace") {
        const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        writeAll(fd, readText(in));
        ::close(fd);
        return true;
    }
    // Like a MuPDF interrupted before its rename: the temporary sibling is
    // left beside an untouched output.
    if (mode == "leaveTemporary") return rewrite(in, out + ".tmp", effect);
    if (mode == "remove") return ::unlink(out.c_str()) == 0;
    if (mode == "symlink") {
        ::unlink(out.c_str());
        return ::symlink(in.c_str(), out.c_str()) == 0;
    }
    if (mode == "directory") {
        ::unlink(out.c_str());
        return ::mkdir(out.c_str(), 0700) == 0;
    }
    return false;
}

void appendRunLog(const std::string& path, int argc, char** argv) {
    Json line;
    line["argv"] = Json::array();
    for (int i = 0; i < argc; ++i) line["argv"].push_back(argv[i]);
    char folder[4096] = {};
    line["cwd"] = ::getcwd(folder, sizeof folder) ? folder : "";
    line["environment"] = Json::array();
    for (char** entry = environ; *entry; ++entry) line["environment"].push_back(*entry);
    struct stat self {};
    ::stat("/proc/self/exe", &self);
    line["exeDevice"] = static_cast<std::uint64_t>(self.st_dev);
    line["exeInode"] = static_cast<std::uint64_t>(self.st_ino);
    std::ofstream(path, std::ios::app) << line.dump() << '\n';
}

// brew --prefix [FORMULA] | list --versions FORMULA.
int actAsHomebrew(const Json& behaviour, const std::vector<std::string>& args) {
    const auto answer = [](const Json& table, const std::string& key) {
        if (!table.is_object() || !table.contains(key)) return 1;
        std::cout << table[key].get<std::string>() << '\n';
        return 0;
    };
    if (args.size() == 1 && args[0] == "--prefix") {
        if (!behaviour.contains("prefix")) return 1;
        std::cout << behaviour["prefix"].get<std::string>() << '\n';
        return 0;
    }
    if (args.size() == 2 && args[0] == "--prefix") return answer(behaviour.value("formulaPrefixes", Json()), args[1]);
    if (args.size() == 3 && args[0] == "list" && args[1] == "--versions")
        return answer(behaviour.value("formulaVersions", Json()), args[2]);
    return 1;
}

constexpr const char* kMuPDFCleanUsage =
    "usage: mutool clean [options] input.pdf [output.pdf] [pages]\n"
    "\t-p -\tpassword\n"
    "\t-g\tgarbage collect unused objects\n"
    "\t-gg\tin addition to -g compact xref table\n"
    "\t-ggg\tin addition to -gg merge duplicate objects\n"
    "\t-gggg\tin addition to -ggg check streams for duplication\n"
    "\t-l\tlinearize PDF (deprecated)\n"
    "\t-D\tsave file without encryption\n"
    "\t-E -\tsave file with new encryption (rc4-40, rc4-128, aes-128, or aes-256)\n"
    "\t-O -\towner password (only if encrypting)\n"
    "\t-U -\tuser password (only if encrypting)\n"
    "\t-P -\tpermission flags (only if encrypting)\n"
    "\t-a\tascii hex encode binary streams\n"
    "\t-d\tdecompress streams\n"
    "\t-z\tdeflate uncompressed streams\n"
    "\t-e -\tcompression effort (0 = default, 1 = min, 100 = max)\n"
    "\t-f\tcompress font streams\n"
    "\t-i\tcompress image streams\n"
    "\t-c\tclean content streams\n"
    "\t-s\tsanitize content streams\n"
    "\t-t\tcompact object syntax\n"
    "\t-tt\tindented object syntax\n"
    "\t-L\twrite object labels\n"
    "\t-v\tvectorize text\n"
    "\t-A\tcreate appearance streams for annotations\n"
    "\t-AA\trecreate appearance streams for annotations\n"
    "\t-m\tpreserve metadata\n"
    "\t-S\tsubset fonts if possible [EXPERIMENTAL!]\n"
    "\t-Z\tuse objstms if possible for extra compression\n"
    "\t--{color,gray,bitonal}-{,lossy-,lossless-}image-subsample-method -\n"
    "\t\taverage, bicubic\n"
    "\t--{color,gray,bitonal}-{,lossy-,lossless-}image-subsample-dpi -[,-]\n"
    "\t\tDPI at which to subsample [+ target dpi]\n"
    "\t--{color,gray,bitonal}-{,lossy-,lossless-}image-recompress-method -[:quality]\n"
    "\t\tnever, same, lossless, jpeg, j2k, fax, jbig2\n"
    "\t--structure=keep|drop\tKeep or drop the structure tree\n"
    "\tpages\tcomma separated list of page numbers and ranges\n";

// The script's name without folder and ".js".
std::string scriptName(const std::string& path) {
    std::string name = baseName(path);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0) name.resize(name.size() - 3);
    return name;
}

// What a MuPDF call names: the script of "run" and the files, input and
// output last. Option values ("216,180", "72") count as words too, which
// the last two never are.
struct MuPDFCall {
    std::string script;
    std::vector<std::string> files;
};

MuPDFCall muPDFCall(const std::vector<std::string>& args) {
    MuPDFCall call;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].empty() || args[i][0] != '-') call.files.push_back(args[i]);
    if (!args.empty() && args[0] == "run" && !call.files.empty()) {
        call.script = scriptName(call.files.front());
        call.files.erase(call.files.begin());
    }
    return call;
}

std::optional<Effect> scriptEffect(const std::string& script) {
    if (script == "normalize-info") return Effect::deleteNullInfoEntries;
    if (script == "normalize-bilevel-images" || script == "recompress-streams") return Effect::recompressLosslessly;
    if (script == "recompress-icc-gray-jpeg" || script == "downsample-soft-masks") return Effect::none;
    return std::nullopt;
}

// mutool -v | clean [options] IN OUT | run SCRIPT [args] IN OUT.
int actAsMuPDF(const Json& behaviour, const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "-v") {
        std::cerr << behaviour.value("version", "mutool version 1.28.0") << '\n';
        return 0;
    }
    if (args.empty() || (args[0] != "clean" && args[0] != "run")) return 1;
    const MuPDFCall call = muPDFCall(args);
    if (call.files.size() < 2) {
        std::cerr << behaviour.value("usage", kMuPDFCleanUsage);
        return 1;
    }
    Effect effect = Effect::none;
    if (args[0] == "run") {
        const auto known = scriptEffect(call.script);
        if (!known) {
            std::cerr << "fake tool: no script " << call.script << '\n';
            return 1;
        }
        effect = *known;
    }
    const std::string& out = call.files[call.files.size() - 1];
    const std::string& in = call.files[call.files.size() - 2];
    return writeOutput(behaviour, in, out, effect) ? 0 : 1;
}

std::string ghostscriptOutput(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args)
        if (arg.rfind("-sOutputFile=", 0) == 0) out = arg.substr(13);
    return out;
}

// The top level with the entries keyed by the call's script and output
// merged over it.
Json keyedBehaviour(const Json& behaviour, const std::string& role, const std::vector<std::string>& args) {
    std::vector<std::string> keys;
    std::string out;
    if (role == "mutool") {
        const MuPDFCall call = muPDFCall(args);
        if (!call.script.empty()) keys.push_back("run " + call.script);
        if (call.files.size() >= 2) {
            keys.push_back("reading " + baseName(call.files[call.files.size() - 2]));
            out = call.files.back();
        }
    } else if (role == "gs") {
        out = ghostscriptOutput(args);
    }
    if (!out.empty()) keys.push_back(baseName(out));
    Json merged = behaviour;
    for (const auto& key : keys)
        if (behaviour.contains(key) && behaviour[key].is_object())
            for (const auto& [name, value] : behaviour[key].items()) merged[name] = value;
    return merged;
}

// gs --version | -h | [options] -sOutputFile=OUT IN.
int actAsGhostscript(const Json& behaviour, const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << behaviour.value("version", "10.08.0") << '\n';
        return 0;
    }
    if (args.size() == 1 && args[0] == "-h") {
        std::cout << behaviour.value("usage", "GPL Ghostscript 10.08.0 (2026-09-01)\nAvailable devices:\n   pdfwrite png16m\n");
        return 0;
    }
    const std::string out = ghostscriptOutput(args);
    if (out.empty() || args.empty() || args.back()[0] == '-') return 1;
    Json inPlace = behaviour;
    if (!inPlace.contains("outputMode")) inPlace["outputMode"] = "inPlace";
    return writeOutput(inPlace, args.back(), out) ? 0 : 1;
}

}  // namespace

// Everything a run does once its behaviour is known; the exit code.
int act(const Json& behaviour, bool isTool, const std::string& role, int argc, char** argv) {
    if (behaviour.contains("log")) writeLog(behaviour["log"].get<std::string>(), argc, argv);
    if (behaviour.contains("runLog")) appendRunLog(behaviour["runLog"].get<std::string>(), argc, argv);
    if (behaviour.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    if (behaviour.contains("groupMember")) leaveGroupMember(behaviour["groupMember"]);
    if (behaviour.contains("grandchildHoldsStdout")) leaveStdoutHolder(behaviour["grandchildHoldsStdout"].get<double>());
    if (behaviour.contains("temporaryFile")) {
        const char* folder = std::getenv("TMPDIR");
        std::ofstream(std::string(folder != nullptr ? folder : "/tmp") + "/" +
                      behaviour["temporaryFile"].get<std::string>())
            << "scratch";
    }
    if (behaviour.contains("ready")) std::ofstream(behaviour["ready"].get<std::string>()) << "ready\n";
    if (behaviour.contains("sleepSeconds")) sleepSeconds(behaviour["sleepSeconds"].get<double>());
    if (behaviour.contains("stdoutText")) writeAll(STDOUT_FILENO, behaviour["stdoutText"].get<std::string>());
    if (behaviour.contains("stdoutBytes")) writeCounted(STDOUT_FILENO, behaviour["stdoutBytes"].get<std::int64_t>());
    if (behaviour.contains("stderrText")) writeAll(STDERR_FILENO, behaviour["stderrText"].get<std::string>());
    if (behaviour.contains("stderrBytes")) writeCounted(STDERR_FILENO, behaviour["stderrBytes"].get<std::int64_t>());

    if (isTool && behaviour.contains("failWith")) {
        std::cerr << behaviour["failWith"].get<std::string>() << '\n';
        return 1;
    }
    int code = behaviour.value("exitCode", 0);
    if (isTool) {
        std::vector<std::string> args(argv + 1, argv + argc);
        const int toolCode = role == "mutool" ? actAsMuPDF(behaviour, args)
                             : role == "brew" ? actAsHomebrew(behaviour, args)
                                              : actAsGhostscript(behaviour, args);
        if (code == 0) code = toolCode;
    }
    if (behaviour.contains("changeFile"))
        std::ofstream(behaviour["changeFile"].get<std::string>(), std::ios::app) << "changed by the fake tool\n";
    if (behaviour.contains("extraFileBytes")) {
        const int fd = ::open("fake-tool-extra", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeCounted(fd, behaviour["extraFileBytes"].get<std::int64_t>());
            ::close(fd);
        }
    }
    if (behaviour.contains("writeAfterSleep")) {
        const auto& late = behaviour["writeAfterSleep"];
        sleepSeconds(late.value("seconds", 0.5));
        std::ofstream(late.value("file", std::string("late-output"))) << "written\n";
    }
    if (behaviour.contains("lingerSeconds")) sleepSeconds(behaviour["lingerSeconds"].get<double>());
    if (behaviour.contains("killSignal")) ::raise(behaviour["killSignal"].get<int>());
    return code;
}

int main(int argc, char** argv) {
    const std::string role = baseName(argv[0]);
    const bool isTool = role == "mutool" || role == "gs" || role == "brew";
    Json behaviour = Json::object();
    try {
        const std::string text = isTool ? readText(std::string(argv[0]) + ".behaviour") : (argc > 1 ? argv[1] : "");
        if (!text.empty()) behaviour = Json::parse(text);
        if (isTool) behaviour = keyedBehaviour(behaviour, role, std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "fake tool: bad behaviour: " << error.what() << '\n';
        return 99;
    }

    if (behaviour.value("unreadableImage", false) && ::prctl(PR_SET_DUMPABLE, 0) != 0) return 98;
    if (behaviour.value("leaderEndsFirst", false)) {
        std::thread([=] {
            // The main thread's task shows as a zombie once it has ended.
            const std::string leader = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
            for (;;) {
                const std::string stat = readText(leader);
                const auto close = stat.rfind(')');
                if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::exit(act(behaviour, isTool, role, argc, argv));
        }).detach();
        ::pthread_exit(nullptr);
    }
    return act(behaviour, isTool, role, argc, argv);
}

/*
 * Holds the table of command names, usage texts and owning programs, and the lookup and dispatch
 * built around it. Two lists are in play: the static table here, which listedCommand searches and
 * usage prints, and the `runs` a program passes to runCommand, which holds the functions
 * themselves. Dispatch consults only `runs`, so a new command needs an entry in both to be listed
 * and to run.
 */
#include "command_list.hpp"

#include <iostream>

namespace vzdev {

namespace {
// Row order is the order in which usage prints. The texts start with the command's name and leave
// out "vzdev ", which usage adds. Without VZDEV_WITH_SCAN the last rows are absent, so
// listedCommand("scan") then gives null.
constexpr CommandListing kCommands[] = {
    {"hash", "hash FILE", Program::tools},
    {"text", "text FILE [--ocr-pages N]", Program::tools},
    {"file",
     "file [--copy DEST]... [--move DEST] [--compressed FILE] SOURCE | "
     "file --data DIR --source PATH [--name NAME] [--to DIR]... [--keep] [--compress]",
     Program::tools},
    {"suggest", "suggest FILE [--ocr-pages N]", Program::tools},
    {"library",
     "library save-items DATABASE COUNT | load-items DATABASE | journal-steps DATABASE COUNT | "
     "seed-reload DATABASE ITEMS FILED RENAMED",
     Program::tools},
    {"profile", "profile --data DIR (--save FILE.json | --remove ID | --list)", Program::tools},
    {"gmail-decode", "gmail-decode FILE", Program::tools},
    {"gmail-get", "gmail-get [--provider FILE] --token TOKEN PATH", Program::tools},
    {"gmail-fetch",
     "gmail-fetch --store FILE --into DIR --client-id ID [--activated-at SECONDS] [--provider FILE]",
     Program::tools},
    {"codex-check", "codex-check [--agent PATH] [--pin HEX] [--home DIR] [--no-sandbox]", Program::tools},
    {"tool",
     "tool run [--timeout S] [--cwd DIR] [--lease [--digest HEX]] [--output FILE --limit N [--replace]] -- PATH ARG...",
     Program::tools},
    {"image", "image FILE SETTINGS.json OUT", Program::tools},
    {"tools", "tools [--bind ghostscript|mupdf]", Program::tools},
    {"workspace", "workspace inspect ROOT | sweep ROOT [--limit BYTES]", Program::front},
    {"stream", "stream FILE OBJNUM [--encoded-limit BYTES] [--decoded-limit BYTES]", Program::stream},
    {"pagecompare", "pagecompare ORIGINAL CANDIDATE [--mode M] [--class digital|scan|hybrid] [--pages 1,3]",
     Program::tools},
    {"pdfscan", "pdfscan FILE", Program::tools},
    {"compare", "compare ORIGINAL CANDIDATE", Program::tools},
    {"pdfanalyze", "pdfanalyze FILE", Program::tools},
    {"plan", "plan FILE [--mode MODE]", Program::tools},
    {"preview-check", "preview-check FILE [--budget BYTES] [--page N]", Program::tools},
    {"semantic", "semantic FILE OBJNUM|--all", Program::tools},
    {"validate",
     "validate ORIGINAL CANDIDATE... [--mode M] [--class C] | validate --digest FILE | validate --copy FROM TO",
     Program::tools},
    {"publish", "publish snapshot SOURCE | copy SOURCE DEST | gs SOURCE DEST -- OPTION...", Program::tools},
    {"raster", "raster FILE OUT [--dpi D] [--quality Q] [--gray]", Program::tools},
    {"compress", "compress FILE OUTDIR [--mode MODE] [--keep-larger] [--observe] [--no-tools] [--repeat N]",
     Program::tools},
#ifdef VZDEV_WITH_SCAN
    {"scan",
     "scan --data DIR --inbox DIR [--inbox DIR]... [--archive DIR]... [--until-settled | --watch SECONDS] "
     "[--discover] [--consent] [--allow-mutations]",
     Program::scan},
    {"reload", "reload DATABASE", Program::scan},
    {"discover", "discover HOME NAME DIGEST | discover --pass HOME DATA COUNT", Program::scan},
    {"analyze", "analyze --data DIR --source PATH [--agent PATH] [--pin HEX] [--home DIR] [--no-sandbox]",
     Program::scan},
    {"history", "history --data DIR [--reconcile ID | --undo ID | --discard ID]", Program::scan},
    {"copies", "copies --data DIR", Program::scan},
#endif
};
}  // namespace

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid for the
// life of the process and is not the caller's to free; an unknown name gives null, which must be
// tested before use.
const CommandListing* listedCommand(std::string_view name) {
    for (const auto& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

int runCommand(std::span<const CommandRun> runs, int argc, char** argv) {
    // Must come before argv[1] is read as a name, and it also keeps argc - 2 below from going
    // negative before the cast to an unsigned size.
    if (argc < 2) return usage();
    const std::string_view name = argv[1];
    // The command sees neither the program's name nor its own: "vzdev hash a.pdf" has argc 3, so
    // the span starts at argv + 2 and holds one element. With argc 2 the span is empty.
    for (const auto& command : runs)
        if (command.name == name) return command.run(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
    // Reached also by a name that the table lists but this program's `runs` lacks.
    return usage();
}

// Prints the whole table, including commands that another of the programs runs.
int usage() {
    std::cerr << "usage:\n";
    for (const auto& command : kCommands) std::cerr << "  vzdev " << command.usage << '\n';
    return 2;
}

}  // namespace vzdev

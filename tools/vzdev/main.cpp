#include <cstdio>
#include <iostream>
#include <string>

#include "commands.hpp"

namespace vzdev {

namespace {
constexpr CommandEntry kCommands[] = {
    {"hash", "hash FILE", &hashCommand},
    {"text", "text FILE [--ocr-pages N]", &textCommand},
    {"file",
     "file [--copy DEST]... [--move DEST] [--compressed FILE] SOURCE | "
     "file --data DIR --source PATH [--name NAME] [--to DIR]... [--keep] [--compress]",
     &fileCommand},
    {"suggest", "suggest FILE [--ocr-pages N]", &suggestCommand},
    {"library",
     "library save-items DATABASE COUNT | load-items DATABASE | journal-steps DATABASE COUNT | "
     "seed-reload DATABASE ITEMS FILED RENAMED",
     &libraryCommand},
    {"profile", "profile --data DIR (--save FILE.json | --remove ID | --list)", &profileCommand},
    {"gmail-decode", "gmail-decode FILE", &gmailDecodeCommand},
    {"gmail-get", "gmail-get [--provider FILE] --token TOKEN PATH", &gmailGetCommand},
    {"gmail-fetch",
     "gmail-fetch --store FILE --into DIR --client-id ID [--activated-at SECONDS] [--provider FILE]",
     &gmailFetchCommand},
    {"codex-check", "codex-check [--agent PATH] [--pin HEX] [--home DIR] [--no-sandbox]", &codexCheckCommand},
    {"tool",
     "tool run [--timeout S] [--cwd DIR] [--lease [--digest HEX]] [--output FILE --limit N [--replace]] -- PATH ARG...",
     &toolCommand},
    {"image", "image FILE SETTINGS.json OUT", &imageCommand},
    {"tools", "tools [--bind ghostscript|mupdf]", &toolsCommand},
    {"workspace", "workspace inspect ROOT | sweep ROOT [--limit BYTES]", &workspaceCommand},
    {"stream", "stream FILE OBJNUM [--encoded-limit BYTES] [--decoded-limit BYTES]", &streamCommand},
    {"pagecompare", "pagecompare ORIGINAL CANDIDATE [--mode M] [--class digital|scan|hybrid] [--pages 1,3]",
     &pagecompareCommand},
    {"pdfscan", "pdfscan FILE", &pdfscanCommand},
    {"compare", "compare ORIGINAL CANDIDATE", &compareCommand},
    {"pdfanalyze", "pdfanalyze FILE", &pdfanalyzeCommand},
    {"plan", "plan FILE [--mode MODE]", &planCommand},
    {"preview-check", "preview-check FILE [--budget BYTES] [--page N]", &previewCheckCommand},
    {"semantic", "semantic FILE OBJNUM|--all", &semanticCommand},
    {"validate", "validate ORIGINAL CANDIDATE... [--mode M] [--class C] | validate --digest FILE | validate --copy FROM TO",
     &validateCommand},
    {"publish", "publish snapshot SOURCE | copy SOURCE DEST | gs SOURCE DEST -- OPTION...", &publishCommand},
    {"raster", "raster FILE OUT [--dpi D] [--quality Q] [--gray]", &rasterCommand},
    {"compress", "compress FILE OUTDIR [--mode MODE] [--keep-larger] [--observe] [--no-tools] [--repeat N]",
     &compressCommand},
#ifdef VZDEV_WITH_SCAN
    {"scan", "scan --data DIR --inbox DIR [--inbox DIR]... [--archive DIR]... [--until-settled | --watch SECONDS] [--discover] [--consent] [--allow-mutations]",
     &handOverToScanProgram},
    {"reload", "reload DATABASE", &handOverReloadToScanProgram},
    {"discover", "discover HOME NAME DIGEST | discover --pass HOME DATA COUNT", &handOverDiscoverToScanProgram},
    {"analyze", "analyze --data DIR --source PATH [--agent PATH] [--pin HEX] [--home DIR] [--no-sandbox]",
     &handOverAnalyzeToScanProgram},
    {"history", "history --data DIR [--reconcile ID | --undo ID | --discard ID]", &handOverHistoryToScanProgram},
    {"copies", "copies --data DIR", &handOverCopiesToScanProgram},
#endif
};

int usage() {
    std::cerr << "usage:\n";
    for (const auto& command : kCommands) std::cerr << "  vzdev " << command.usage << '\n';
    return 2;
}
}  // namespace

}  // namespace vzdev

int main(int argc, char** argv) {
    if (argc < 2) return vzdev::usage();
    std::string_view name = argv[1];
    for (const auto& command : vzdev::kCommands) {
        if (command.name == name)
            return command.run(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
    }
    return vzdev::usage();
}

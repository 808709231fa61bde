// The updater's install steps on one downloaded release, for bench/run:
// the digest check of the tarball, then its unpacking into a fresh staging
// folder beside PARENT/Vaderuzuze, with every check a real update makes.
// Usage: update_install TARBALL SHA256 VERSION BUILD PARENT
#include <fcntl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app_updater/install_root.hpp"
#include "app_updater/release_install.hpp"
#include "app_updater/update_feed.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: update_install TARBALL SHA256 VERSION BUILD PARENT\n");
        return 2;
    }
    try {
        app_updater::FeedItem item;
        item.sha256 = argv[2];
        item.version = argv[3];
        item.build = app_updater::parseBuildNumber(argv[4]).value_or(0);
        const std::string parent = argv[5];
        support::UniqueFd archive(::open(argv[1], O_RDONLY | O_CLOEXEC));
        if (!archive) throw std::runtime_error("cannot open the tarball");
        if (support::sha256OfDescriptor(archive.get()).hex != item.sha256)
            throw std::runtime_error("the tarball's digest is not the given one");
        const auto staging =
            app_updater::StagingFolder::create(app_updater::InstallRoot{parent + "/Vaderuzuze", parent});
        app_updater::unpackRelease(archive.get(), staging, item);
        std::printf("%s\n", staging.treePath().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}

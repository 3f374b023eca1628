// zv-model-codesign <bundle> <identifier> <team|->
// Signs a bundle for the code-signing model (as `codesign --sign` would for a Mac), so that demos
// can hand the updater signed bundles. "-" as the team signs ad hoc. Exit 0 when signed.
#include <cstdio>
#include <string>

#include "sec_world.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: zv-model-codesign <bundle> <identifier> <team|->\n", stderr);
        return 2;
    }
    zv::sec_world::Identity identity;
    identity.identifier = argv[2];
    identity.team = std::string(argv[3]) == "-" ? "" : argv[3];
    if (!zv::sec_world::sign_bundle(argv[1], identity)) {
        std::fprintf(stderr, "zv-model-codesign: cannot sign %s\n", argv[1]);
        return 1;
    }
    return 0;
}

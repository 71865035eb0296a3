// Builds an archive with the engine from a POSIX source folder, with the fake stub image and a
// small helper image: mkarchive SOURCE TARGET [--self-delete]. Used by the archive reader's test.
#include <stdio.h>
#include <string.h>

#include <string>

#include "engine_fixture.h"
#include "tvbuild.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: mkarchive SOURCE TARGET [--self-delete]\n");
        return 2;
    }
    std::vector<uint8_t> stub = enginetest::FakeStubImage();
    std::vector<uint8_t> helper = enginetest::PatternBytes(70000, 42);
    tv::BuildRequest r;
    r.Source = enginetest::WinPath(argv[1]);
    r.Target = enginetest::WinPath(argv[2]);
    r.SelfDeleteMode = argc > 3 && strcmp(argv[3], "--self-delete") == 0;
    r.CmdParameters = "--from-test";
    tv::BuildOptions o;
    o.ShowSuccessMessage = false;
    o.Inputs.StubImage = {stub.data(), static_cast<uint32_t>(stub.size())};
    o.Inputs.SelfDeleteImage = {helper.data(), static_cast<uint32_t>(helper.size())};
    o.Inputs.ArchiveId = tv::FixedArchiveId(0x1A2B3C4D);
    tv::BuildHost host;
    try {
        return tv::BuildArchive(r, o, host) ? 0 : 1;
    } catch (const tv::BuildError& e) {
        fprintf(stderr, "mkarchive: %s\n", e.what());
        return 1;
    }
}

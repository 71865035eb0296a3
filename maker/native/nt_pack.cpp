#include "nt_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "nt_text.h"
#include "nt_tree.h"
#include "osfs_names.h"
#include "tvbuild.h"
#include "tvstart.h"

namespace nt {

namespace {
// The maker's rule decides which positional parameter is what. It sees each one as a
// placeholder, so that a Linux path starting with "/" is never taken for a switch.
struct Roles {
    std::string source, target, program, folder; // the native texts
};

bool ReadRoles(const std::vector<std::string>& args, tv::StartOptions* options, Roles* roles) {
    std::vector<std::string> windows = {"tolvane"};
    for (size_t i = 0; i < args.size(); ++i)
        windows.push_back(!args[i].empty() && args[i][0] == '-' ? args[i]
                                                                : "#" + std::to_string(i));
    *options = tv::ReadStartOptions(windows);
    auto original = [&](const std::string& placeholder) {
        return placeholder.empty() ? std::string() : args[std::stoul(placeholder.substr(1))];
    };
    roles->source = original(options->Source);
    roles->target = original(options->Target);
    roles->program = original(options->ExecutableFile);
    roles->folder = original(options->CustomFolder);
    return options->ParametersComplete;
}

// The request in the seam's terms; false (with a message) for a path the code page cannot hold.
bool ConvertRoles(const Roles& roles, tv::StartOptions* options) {
    struct {
        const std::string* native;
        std::string* seam;
        bool path;
    } fields[] = {
        {&roles.source, &options->Source, true},
        {&roles.target, &options->Target, true},
        {&roles.program, &options->ExecutableFile, true},
        {&roles.folder, &options->CustomFolder, false}, // the archive's own text, kept as typed
    };
    for (const auto& f : fields) {
        bool ok = f.path ? SeamPath(*f.native, f.seam) : osfs::NativeToAnsi(*f.native, f.seam);
        if (!ok) {
            PrintMessage(*f.native + ": code page " + std::to_string(osfs::NameCodePage()) +
                         " cannot hold this text" + (f.path ? " (or it holds a \"\\\")" : ""));
            return false;
        }
    }
    return true;
}

// What stood at the target before the build, so that a failed build removes only its own file.
struct TargetBefore {
    bool existed;
    struct stat st;
};

TargetBefore LookAtTarget(const std::string& target) {
    TargetBefore t;
    t.existed = stat(target.c_str(), &t.st) == 0;
    return t;
}

void RemoveFailedTarget(const std::string& target, const TargetBefore& before) {
    struct stat now;
    if (stat(target.c_str(), &now) != 0) return;
    bool untouched = before.existed && now.st_size == before.st.st_size &&
                     now.st_mtim.tv_sec == before.st.st_mtim.tv_sec &&
                     now.st_mtim.tv_nsec == before.st.st_mtim.tv_nsec;
    if (!untouched) unlink(target.c_str());
}

int Build(tv::BuildRequest request, const tv::BuildOptions& options, const tv::BuildHost& host,
          HostState& state, const std::string& nativeTarget) {
    TargetBefore before = LookAtTarget(nativeTarget);
    try {
        bool done = tv::BuildArchive(request, options, host);
        EndProgress(state);
        return done ? 0 : 1;
    } catch (const std::exception& error) {
        EndProgress(state);
        RemoveFailedTarget(nativeTarget, before);
        PrintMessage(DisplayText(EnglishText(error.what())));
    }
    return 1;
}
} // namespace

int RunPack(const std::vector<std::string>& args, HostState& state) {
    tv::StartOptions options;
    Roles roles;
    if (!ReadRoles(args, &options, &roles)) {
        PrintMessage("pack needs SOURCE and TARGET, then PROGRAM with -mf and FOLDER with -fm "
                     "(tolvane --help)");
        return 1;
    }
    if (!ConvertRoles(roles, &options)) return 1;
    tv::BuildRequest request = tv::BuildRequestOf(options);
    tv::BuildOptions buildOptions = tv::BuildOptionsOf(options);
    buildOptions.ShowSuccessMessage = true; // -c changes nothing here; -q silences the line
    tv::BuildHost host = NativeBuildHost(state);
    // A refused request is a failed step in a pipeline: unlike tolvane.exe -h, whose message box is
    // its report, this program has only its exit status to say that nothing was built.
    if (!tv::ValidateBuild(request, buildOptions, host)) return 1;

    // Everything Windows could not hold is named before the target is touched.
    std::vector<std::string> warnings;
    std::vector<std::string> problems = CheckSourceTree(roles.source, &warnings);
    for (const std::string& w : warnings)
        PrintMessage("warning: " + w);
    for (const std::string& p : problems)
        PrintMessage(p);
    if (!problems.empty()) return 1;
    return Build(request, buildOptions, host, state, roles.target);
}

} // namespace nt

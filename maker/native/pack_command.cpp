#include "pack_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "packer_count.h"
#include "exit_status.h"
#include "stop_signals.h"
#include "target_file.h"
#include "terminal_text.h"
#include "tverrors.h"
#include "tree_check.h"
#include "osfs_descriptor.h"
#include "osfs_names.h"
#include "sfxformat.h"
#include "tvbuild.h"
#include "tvstart.h"

namespace nt {

namespace {
// The maker's switches decide which operand is what, by the maker's own rule.
struct Roles {
    std::string source, target, program, folder; // the native texts
    std::string temporary;                       // the file written, renamed to target
};

void ReadRoles(const Options& o, tv::StartOptions* options, Roles* roles) {
    std::vector<std::string> line = {"tolvane"};
    line.insert(line.end(), o.switches.begin(), o.switches.end());
    *options = tv::ReadStartOptions(line);
    tv::ParameterRoles at = tv::RolesOfParameters(options->Request);
    options->ParametersComplete = o.operands.size() >= static_cast<size_t>(at.Required);
    // Position n (from 1) is operand n - 1; 0 is a role the switches do not ask for.
    auto operand = [&](int n) {
        return n ? o.operands[static_cast<size_t>(n - 1)] : std::string();
    };
    roles->source = operand(at.Source);
    roles->target = TargetInFolder(operand(at.Target));
    roles->program = operand(at.ExecutableFile);
    roles->folder = operand(at.CustomFolder);
    roles->temporary = TemporaryBeside(roles->target);
}

// The request in the seam's terms: 0, or the status after the message for a text the code page
// cannot hold (a usage error for an option's value).
int ConvertRoles(const Roles& roles, const Options& o, tv::BuildRequest* r) {
    struct {
        const std::string* native;
        std::string* seam;
        bool path;
        RootAt root;        // the source first: the program is found below its root
        const char* option; // the option that gives the text, null for an operand
    } fields[] = {
        {&roles.source, &r->Source, true, RootAt::Path, nullptr},
        {&roles.target, &r->Target, true, RootAt::Folder, nullptr},
        {&roles.program, &r->ExecutableFile, true, RootAt::Folder, nullptr},
        // The archive's own texts, kept as typed.
        {&roles.folder, &r->CustomFolder, false, RootAt::Path, nullptr},
        {&o.parameters, &r->CmdParameters, false, RootAt::Path, "--parameters"},
    };
    for (const auto& f : fields) {
        bool ok =
            f.path ? SeamPath(*f.native, f.seam, f.root) : osfs::NativeToAnsi(*f.native, f.seam);
        // The target's own name need not fit: the build then knows it by the temporary name.
        if (!ok && f.seam == &r->Target) ok = SeamPath(roles.temporary, f.seam, f.root);
        std::string cannot =
            ": code page " + std::to_string(osfs::NameCodePage()) + " cannot hold this text";
        if (!ok && f.option) return ReportUsageError(f.option + cannot);
        if (!ok) {
            PrintMessage(NameText(*f.native) + cannot + (f.path ? " (or it holds a \"\\\")" : ""));
            return StatusFailed;
        }
    }
    if (r->CmdParameters.size() >= sfx::CmdParametersField)
        return ReportUsageError(
            "--parameters: at most " + std::to_string(sfx::CmdParametersField - 1) +
            " bytes fit into the archive, in code page " + std::to_string(osfs::NameCodePage()));
    return StatusSuccess;
}

// A target folder that does not exist and whose name the code page cannot hold is made here (the
// seam makes code page names only); it goes again when the build fails.
void MakeTargetFolder(const Roles& roles, MadeFolders* made) {
    size_t slash = roles.target.rfind('/');
    std::string folder = slash == 0 ? "/" : roles.target.substr(0, slash), ansi;
    if (!osfs::NativeToAnsi(folder, &ansi)) made->Make(folder);
}

// What the engine would say less clearly, said before it is asked: a source that is a file, a
// target that is a folder or that exists (named, and a link too).
bool PathsMakeSense(const Roles& roles, bool overwrite) {
    struct stat st;
    if (stat(roles.source.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        PrintMessage(NameText(roles.source) + ": is a file; pack takes the folder to pack");
        return false;
    }
    std::string problem = TargetProblem(roles.target, overwrite);
    if (!problem.empty()) PrintMessage(problem);
    return problem.empty();
}

// --exclude and --files-from: 0, or the status after the message: a usage error for a pattern
// that is none, 1 for a list that cannot be read or names a path SOURCE does not hold.
int ReadSelection(const Options& o, const Roles& roles, Selection* selection) {
    std::string error = ReadExcludes(o.exclude, selection);
    if (!error.empty()) return ReportUsageError(error);
    if (!o.filesFrom.empty()) error = ReadFilesFrom(o.filesFrom, selection);
    for (const std::string& path : selection->list) {
        struct stat st;
        if (!error.empty()) break;
        if (lstat((roles.source + "/" + path).c_str(), &st) != 0)
            error = NameText(o.filesFrom) + ": " + NameText(path) + " is not in " +
                    NameText(roles.source);
    }
    if (!error.empty()) PrintMessage(error);
    return error.empty() ? StatusSuccess : StatusFailed;
}

int Stopped() {
    return StatusSignalBase + StopSignal();
}

// The archive being written (target_file.h): a file without a name, or else the temporary file,
// which goes unless put in place.
struct Written {
    const std::string* temporary;
    int unnamed; // -1: the named temporary file
    bool placed;
    ~Written() {
        if (unnamed >= 0)
            close(unnamed);
        else if (!placed)
            unlink(temporary->c_str());
    }
};

// The build into a file of its own, then that file put in place of the target.
int Build(tv::BuildRequest request, tv::BuildOptions options, const tv::BuildHost& host,
          HostState& state, const Roles& roles) {
    const std::string& temporary = roles.temporary;
    if (!SeamPath(temporary, &options.WrittenTarget, RootAt::Folder)) return StatusFailed;
    Written written = {&temporary, OpenUnnamedBeside(roles.target), false};
    if (written.unnamed >= 0) options.WrittenFile = osfs::HandleOfDescriptor(written.unnamed);
    bool done = false;
    try {
        done = tv::BuildArchive(request, options, host);
    } catch (const std::exception& error) {
        EndProgress(state);
        PrintMessage(DisplayText(EnglishText(tv::ExceptionText(error))));
    }
    EndProgress(state);
    if (done && StopSignal() != 0) done = false; // stopped after the last block
    if (!done) return StopSignal() != 0 ? Stopped() : StatusFailed;
    written.placed = true; // a failure below removes the temporary file itself
    std::string error =
        written.unnamed >= 0
            ? PutUnnamedInPlace(written.unnamed, temporary, roles.target, options.OverwriteTarget)
            : PutInPlace(temporary, roles.target, options.OverwriteTarget);
    if (!error.empty()) {
        PrintMessage(error);
        return StatusFailed;
    }
    if (ShowsSuccess(state)) PrintMessage(NameText(roles.target) + ": the archive was created");
    return StatusSuccess;
}
} // namespace

int RunPack(const Options& o, const tv::BuildInputs& inputs, HostState& state) {
    tv::StartOptions start;
    Roles roles;
    ReadRoles(o, &start, &roles);
    tv::BuildRequest request = start.Request;
    MadeFolders made;
    MakeTargetFolder(roles, &made);
    if (int status = ConvertRoles(roles, o, &request)) return status;
    tv::BuildOptions buildOptions = tv::BuildOptionsOf(start, inputs);
    buildOptions.ShowSuccessMessage = false; // said here once the archive is in place
    buildOptions.PackingWorkers = o.jobs ? o.jobs : PackerCount();
    Selection selection;
    if (int status = ReadSelection(o, roles, &selection)) return status;
    bool selects = selection.listed || !selection.exclude.empty();
    if (selects) state.selection = &selection;
    tv::BuildHost host = NativeBuildHost(state);
    if (!PathsMakeSense(roles, start.OverwriteTarget)) return StatusFailed;
    // A refused request is a failed step in a pipeline: unlike tolvane.exe -h, whose message box is
    // its report, this program has only its exit status to say that nothing was built.
    if (!tv::ValidateBuild(request, buildOptions, host)) return StatusFailed;

    // Everything Windows could not hold is named before the target is touched.
    std::vector<std::string> warnings;
    std::vector<std::string> problems = CheckSourceTree(roles.source, &warnings, state.selection);
    if (StopSignal() != 0) return Stopped();
    for (const std::string& w : warnings)
        PrintMessage("warning: " + w);
    for (const std::string& p : problems)
        PrintMessage(p);
    if (!problems.empty()) return StatusFailed;
    int status = Build(request, buildOptions, host, state, roles);
    if (status == StatusSuccess) made.Keep();
    return status;
}

} // namespace nt

// The command line of the maker: switches are matched without regard to case, positional
// parameters are counted in order.
#include "tvstart.h"

#include "sfxformat.h"
#include "tvutils.h"

namespace tv {

namespace {
bool IsSwitch(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || arg[0] == '/');
}

// True when one of the arguments is the switch of that name ("-fd", "/FD", "-Fd" for "fd").
bool HasSwitch(const std::vector<std::string>& args, const char* name) {
    for (size_t i = 1; i < args.size(); ++i)
        if (IsSwitch(args[i]) && SameText(args[i].substr(1), name)) return true;
    return false;
}
} // namespace

int CountPositionalParameters(const std::vector<std::string>& args) {
    int n = 0;
    for (size_t i = 1; i < args.size(); ++i)
        if (!IsSwitch(args[i])) ++n;
    return n;
}

std::string PositionalParameter(const std::vector<std::string>& args, int n) {
    if (n == 0) return args.empty() ? std::string() : args[0];
    int seen = 0;
    for (size_t i = 1; i < args.size(); ++i)
        if (!IsSwitch(args[i]) && ++seen == n) return args[i];
    return std::string();
}

ParameterRoles RolesOfParameters(const BuildRequest& switched) {
    ParameterRoles roles;
    if (switched.ExtractionMode == sfx::ModeExtractAndRun) roles.ExecutableFile = ++roles.Required;
    if (switched.ExtractionFolder == sfx::FolderCustom) roles.CustomFolder = ++roles.Required;
    return roles;
}

StartOptions ReadStartOptions(const std::vector<std::string>& args) {
    StartOptions o;
    BuildRequest& r = o.Request;
    if (HasSwitch(args, "mf")) r.ExtractionMode = sfx::ModeExtractAndRun;
    // The first folder switch present decides; the others are ignored.
    if (HasSwitch(args, "fd"))
        r.ExtractionFolder = sfx::FolderDesktop;
    else if (HasSwitch(args, "fp"))
        r.ExtractionFolder = sfx::FolderDocuments;
    else if (HasSwitch(args, "fc"))
        r.ExtractionFolder = sfx::FolderCurrent;
    else if (HasSwitch(args, "fm"))
        r.ExtractionFolder = sfx::FolderCustom;
    r.OpenFolder = HasSwitch(args, "e");
    r.SilentMode = HasSwitch(args, "s");
    r.SelfDeleteMode = HasSwitch(args, "d");
    o.OverwriteTarget = HasSwitch(args, "o");
    o.ShowSuccessMessage = !HasSwitch(args, "c");
    o.HideMainWindow = HasSwitch(args, "h");

    ParameterRoles roles = RolesOfParameters(r);
    // Parameter 0 is the program's path: a role the switches do not ask for stays "".
    auto parameter = [&](int n) { return n ? PositionalParameter(args, n) : std::string(); };
    r.Source = parameter(roles.Source);
    r.Target = parameter(roles.Target);
    r.ExecutableFile = parameter(roles.ExecutableFile);
    r.CustomFolder = parameter(roles.CustomFolder);
    o.RequiredParameterCount = roles.Required;
    o.ParametersComplete = CountPositionalParameters(args) >= o.RequiredParameterCount;
    return o;
}

BuildOptions BuildOptionsOf(const StartOptions& options, const BuildInputs& inputs) {
    BuildOptions b;
    b.Inputs = inputs;
    b.ParametersComplete = options.ParametersComplete;
    b.OverwriteTarget = options.OverwriteTarget;
    b.ShowSuccessMessage = options.ShowSuccessMessage;
    return b;
}

} // namespace tv

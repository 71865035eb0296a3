// The maker's command line: which switches and positional parameters it has, and the build
// request and start options they give.
#ifndef TVSTART_H
#define TVSTART_H

#include <string>
#include <vector>

#include "tvrequest.h"

namespace tv {

// args[0] is the program's own path; the rest are the command-line arguments in order. An
// argument that starts with "-" or "/" is a switch, every other one a positional parameter.
int CountPositionalParameters(const std::vector<std::string>& args);
// n = 0: the program's path; n >= 1: the n-th positional parameter, or "" when there is none.
std::string PositionalParameter(const std::vector<std::string>& args, int n);

// Which positional parameter (1 for the first) names each part of the request, 0 for a part the
// switches do not ask for: SOURCE and TARGET always, then the program to run with -mf and the
// custom folder with -fm, in that order.
struct ParameterRoles {
    int Source = 1, Target = 2, ExecutableFile = 0, CustomFolder = 0;
    int Required = 2; // how many positional parameters a complete command line has
};
ParameterRoles RolesOfParameters(const BuildRequest& switched);

// What the command line asks for; written once at start-up.
struct StartOptions {
    // The archive it asks for: the source, target, program and custom folder named, the mode,
    // folder and flags switched on; compressed, with no command-line parameters.
    BuildRequest Request;
    bool OverwriteTarget = false;
    bool ShowSuccessMessage = true;
    bool HideMainWindow = false;
    int RequiredParameterCount = 2;
    bool ParametersComplete = false;
};

// Reads the switches and positional parameters (args[0] = program path).
StartOptions ReadStartOptions(const std::vector<std::string>& args);
// The start options the build job reads, with the inputs of the build.
BuildOptions BuildOptionsOf(const StartOptions& options, const BuildInputs& inputs);

} // namespace tv

#endif

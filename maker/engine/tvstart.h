// The maker's command line: which switches and positional parameters it has, and the build
// request and start options they give.
#ifndef TVSTART_H
#define TVSTART_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tvrequest.h"

namespace tv {

// args[0] is the program's own path; the rest are the command-line arguments in order. An
// argument that starts with "-" or "/" is a switch, every other one a positional parameter.
int CountPositionalParameters(const std::vector<std::string>& args);
// n = 0: the program's path; n >= 1: the n-th positional parameter, or "" when there is none.
std::string PositionalParameter(const std::vector<std::string>& args, int n);

// What the command line asks for; written once at start-up.
struct StartOptions {
    std::string Source;
    std::string Target;
    std::string ExecutableFile;
    std::string CustomFolder;
    uint8_t ExtractionMode = 0;
    uint8_t ExtractionFolder = 0;
    bool OpenFolder = false;
    bool SilentMode = false;
    bool SelfDeleteMode = false;
    bool OverwriteTarget = false;
    bool ShowSuccessMessage = true;
    bool HideMainWindow = false;
    int RequiredParameterCount = 2;
    bool ParametersComplete = false;
};

// Reads the switches and positional parameters (args[0] = program path).
StartOptions ReadStartOptions(const std::vector<std::string>& args);
// The start options the build job reads.
BuildOptions BuildOptionsOf(const StartOptions& options);
// The build request a complete command line gives (no command-line parameters, compressed).
BuildRequest BuildRequestOf(const StartOptions& options);

} // namespace tv

#endif

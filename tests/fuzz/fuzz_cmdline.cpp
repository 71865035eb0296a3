// The maker's command line on hostile arguments (the input is the argument list, zero bytes
// between arguments; the program's path comes first): the start options, the build request made
// from them, its normalisation and its validation must hang together whatever the arguments are.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "sfxformat.h"
#include "tvbuild.h"
#include "tvstart.h"
#include "tvutils.h"

namespace {

// Cuts the fuzzer's bytes into an argument list, lets tv::ReadStartOptions parse it and passes the
// result to CheckOptions, then to CheckRequest. Both state their rules through Expect, which ends
// in Fault when one is broken; the abort there is what the fuzzer records as a finding, so a
// normal return means that every rule held.
[[noreturn]] void Fault(const char* what, const std::string& detail) {
    fprintf(stderr, "%s: [%s]\n", what, detail.c_str());
    abort();
}

void Expect(bool ok, const char* what, const std::string& detail = std::string()) {
    if (!ok) Fault(what, detail);
}

// An empty string is no switch, so a parameter that was not given passes the check in
// CheckOptions.
bool LooksLikeSwitch(const std::string& s) {
    return !s.empty() && (s[0] == '-' || s[0] == '/');
}

struct Boxes {
    int errors = 0, questions = 0;
};
void OnError(void* c, const std::string&) {
    ++static_cast<Boxes*>(c)->errors;
}
// Answers no to every question, so a build that hinges on one is refused with that question as its
// single box.
bool OnQuestion(void* c, const std::string&, bool) {
    ++static_cast<Boxes*>(c)->questions;
    return false;
}

void CheckOptions(const std::vector<std::string>& args, const tv::StartOptions& o) {
    const tv::BuildRequest& r = o.Request;
    bool run = r.ExtractionMode == sfx::ModeExtractAndRun;
    bool custom = r.ExtractionFolder == sfx::FolderCustom;
    Expect(r.ExtractionMode <= sfx::ModeExtractAndRun, "extraction mode");
    Expect(r.ExtractionFolder <= sfx::FolderCustom, "extraction folder");
    // Source and target are needed in every mode. Extract-and-run with a custom folder needs 2 + 1
    // + 1 = 4: the program is parameter 3 and the folder 4; without a program the folder moves up
    // to 3.
    Expect(o.RequiredParameterCount == 2 + int(run) + int(custom), "required parameters");
    Expect(o.ParametersComplete ==
               (tv::CountPositionalParameters(args) >= o.RequiredParameterCount),
           "complete");
    for (const std::string* p : {&r.Source, &r.Target, &r.ExecutableFile, &r.CustomFolder})
        Expect(!LooksLikeSwitch(*p), "a switch taken as a parameter", *p);
    Expect(r.Source == tv::PositionalParameter(args, 1), "source", r.Source);
    Expect(r.Target == tv::PositionalParameter(args, 2), "target", r.Target);
    Expect(r.ExecutableFile == (run ? tv::PositionalParameter(args, 3) : ""), "program");
    // The custom folder comes last, so the required count is also its position.
    Expect(r.CustomFolder ==
               (custom ? tv::PositionalParameter(args, o.RequiredParameterCount) : ""),
           "custom folder");
}

void CheckRequest(const tv::StartOptions& o) {
    // A copy, since NormalizeInputs edits in place and the validation below starts from the
    // request as parsed.
    tv::BuildRequest r = o.Request;
    Expect(r.Compressed && r.CmdParameters.empty(), "request");
    tv::NormalizeInputs(r);
    tv::BuildRequest twice = r;
    tv::NormalizeInputs(twice);
    Expect(twice.Source == r.Source && twice.Target == r.Target &&
               twice.ExecutableFile == r.ExecutableFile && twice.CustomFolder == r.CustomFolder,
           "normalising twice changes the request", r.Source);
    Expect(r.Source.empty() || r.Source.back() == '\\', "source without delimiter", r.Source);
    Expect(r.Target == tv::Trim(r.Target), "target not trimmed", r.Target);

    // Validation refuses with exactly one box, or accepts without any.
    Boxes boxes;
    tv::BuildHost host;
    host.context = &boxes;
    host.ShowError = OnError;
    host.AskYesNo = OnQuestion;
    tv::BuildRequest checked = o.Request;
    bool accepted = tv::ValidateBuild(checked, tv::BuildOptionsOf(o, tv::BuildInputs()), host);
    int shown = boxes.errors + boxes.questions;
    // A refusal counts errors and questions together; an acceptance only rules out errors.
    Expect(accepted ? boxes.errors == 0 : shown == 1, "validation boxes", std::to_string(shown));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1, "C:\\tools\\tolvane.exe");
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            // Each zero ends an argument, even an empty one: the bytes a, 0, 0, b give "a", "" and
            // "b" after the program's path.
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    // The last argument needs no closing zero, and a closing zero adds no empty argument after it.
    if (!current.empty()) args.push_back(current);
    tv::StartOptions o = tv::ReadStartOptions(args);
    CheckOptions(args, o);
    CheckRequest(o);
    return 0;
}

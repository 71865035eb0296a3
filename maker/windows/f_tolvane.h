// The main window: the maker's whole interactive front end. It names the source folder and the
// target archive, the extraction mode and folder and two advanced switches, and makes the archive.
#ifndef F_TOLVANE_H
#define F_TOLVANE_H

#include <array>

#include "f_form.h"
#include "tvbuild.h"
#include "tvstart.h"
#include "tvutils.h"

namespace tv {

// Control identifiers of the main window (the tests find the controls by them).
enum TolvaneControlId {
    id_gbsourcetarget = 1001,
    id_lsource,
    id_esource,
    id_bsource,
    id_ltarget,
    id_btarget,
    id_etarget,
    id_gbextractionmode,
    id_rbopenfolder,
    id_cbopenfolder,
    id_rbexecutefile,
    id_lexecutablefile,
    id_eexecutablefile,
    id_bexecutablefile,
    id_lcmdparameters,
    id_ecmdparameters,
    id_gbextractionfolder,
    id_rbtemp,
    id_rbdesktop,
    id_rbcurrent,
    id_rbdocuments,
    id_rbcustom,
    id_ecustomdir,
    id_benvvars,
    id_gbadvanced,
    id_cbsilent,
    id_cbselfdelete,
    id_bmake,
    id_lweb,
    id_ldonate,
    id_lcmdline,
    id_tolvane_end
};

class Tftolvane : public tform {
  public:
    // Filled from options when they are a complete command line, else from the saved settings;
    // its builds take inputs (the embedded programs, the ArchiveId source).
    Tftolvane(const StartOptions& options, const BuildInputs& inputs);

    // The request as the controls stand (Compressed always on).
    BuildRequest CollectRequest() const;
    int GetExtractionMode() const;
    int GetExtractionFolder() const;

  protected:
    void FormCreate();
    void FormShow() override;
    bool FormKeyDown(UINT key) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Command(int id, int code, HWND control) override;
    HWND DefaultButton() const override { return bmake; }
    void FormClose() override;
    void WMAfterShow(WPARAM wParam, LPARAM lParam);

    void rbextractionmodeClick();
    void rbextractionfolderClick();
    void bsourceClick();
    void btargetClick();
    void bexecutablefileClick();
    void benvvarsClick();
    void bmakeClick();
    void lwebClick();
    void ldonateClick();
    void lcmdlineClick();

  private:
    void CreateControls();
    void LoadSavedSettings();
    void FillFromCommandLine();
    void CheckExtractionMode(uint32_t mode);
    void CheckExtractionFolder(uint32_t folder);
    // Each folder radio with the folder code (sfx::ExtractionFolderCode) it stands for.
    struct FolderRadio {
        uint32_t code;
        HWND radio;
    };
    std::array<FolderRadio, 5> FolderRadios() const;
    HWND Control(int id) const;
    bool IsLink(HWND window) const override;
    std::string AskFileName(bool save, const wchar_t* filter, const std::string& folder,
                            const std::string& proposed);

    HWND controls[id_tolvane_end - id_gbsourcetarget] = {};
    HWND esource = nullptr, etarget = nullptr, eexecutablefile = nullptr, ecmdparameters = nullptr,
         ecustomdir = nullptr;
    HWND rbopenfolder = nullptr, cbopenfolder = nullptr, rbexecutefile = nullptr;
    HWND rbtemp = nullptr, rbdesktop = nullptr, rbcurrent = nullptr, rbdocuments = nullptr,
         rbcustom = nullptr, benvvars = nullptr;
    HWND cbsilent = nullptr, cbselfdelete = nullptr, bmake = nullptr;
    HWND lweb = nullptr, ldonate = nullptr, lcmdline = nullptr;
    // The command line as the entry point read it.
    const StartOptions options;
    const BuildInputs inputs;
    bool showing = false;
    // A make is under way (its checks, its boxes and the build in the progress window): the
    // window's handlers do nothing, although messages still reach its controls at the build's
    // message-loop turns.
    bool making = false;
    // A close request came while a make was under way: the program ends once it has returned.
    bool closeRequested = false;
    class Tfprogress* progress = nullptr; // the progress window while it runs a build
    int customDirColour = COLOR_BTNFACE;
};

// The windowed road: creates the main window for the command line read into options, whose
// builds take inputs, and runs the message loop until the application ends. Returns the
// process's exit code.
int RunWindowedApplication(const StartOptions& options, const BuildInputs& inputs);

} // namespace tv

#endif

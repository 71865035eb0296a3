// The command-line help window: the maker's usage as fixed text, opened from the main window's
// "( 命令行支持 )" link.
#ifndef F_CMDLINE_H
#define F_CMDLINE_H

#include <string>

#include "f_form.h"

namespace tv {

// Control identifiers (the tests find the controls by them).
enum CmdlineControlId {
    id_mcmdline = 101,
    id_bclose = 102,
};

// The help text, one row per line; rows are joined by CR LF in the text box.
extern const wchar_t* const CommandLineHelpRows[];
extern const int CommandLineHelpRowCount;

class Tfcmdline : public tform {
  public:
    // Owned by and centred over owner; the caption is mainCaption, " - " and the stored caption.
    Tfcmdline(HWND owner, const std::wstring& mainCaption);

  protected:
    void FormCreate(HWND owner, const std::wstring& mainCaption);
    bool FormKeyDown(UINT key) override;
    void Command(int id, int code, HWND control) override;
    HWND DefaultButton() const override { return bclose; }
    void bcloseClick();

  private:
    HWND mcmdline = nullptr;
    HWND bclose = nullptr;
};

} // namespace tv

#endif

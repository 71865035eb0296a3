// The environment variable viewer: lists the maker's own environment as %NAME% / value rows so
// that the user can pick a variable for the custom extraction folder.
#ifndef F_ENVVARS_H
#define F_ENVVARS_H

#include <string>
#include <vector>

#include "f_form.h"

namespace tv {

enum EnvvarsControlId {
    id_vleenvvars = 201,
    id_ltip = 202,
    id_envbclose = 203,
};

// Replaces the list with the process's environment, one "%NAME%=VALUE" line per entry, in the
// order of the environment block (names and values converted from the OEM to the ANSI code page).
void ListEnvironmentVariables(std::vector<std::string>& list);
// The same conversion for one raw "NAME=VALUE" line (without the OEM step): "%NAME%=VALUE", or
// "%TEXT%" for a line without "=".
std::string EnvironmentLine(const std::string& entry);

class Tfenvvars : public tform {
  public:
    // Owned by and centred over owner; the caption is mainCaption, " - " and the stored caption.
    Tfenvvars(HWND owner, const std::wstring& mainCaption);

    // The first column of the grid's current row ("%PATH%"), or "" when there is no row.
    std::string PickedName() const;

  protected:
    void FormCreate(HWND owner, const std::wstring& mainCaption);
    void DpiChanged() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool FormKeyDown(UINT key) override;
    bool ControlKeyDown(HWND control, UINT key) override;
    void Command(int id, int code, HWND control) override;
    void vleenvvarsDblClick();
    bool vleenvvarsKeyDown(UINT key);
    void bcloseClick();

  private:
    void AddColumns();
    int FillRows();
    int CurrentRow() const;
    HWND vleenvvars = nullptr;
    HWND ltip = nullptr;
    HWND bclose = nullptr;
    std::vector<std::string> lines;
};

} // namespace tv

#endif

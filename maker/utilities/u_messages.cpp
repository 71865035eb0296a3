// The maker's message texts. The Chinese ones are the code page 936 bytes of their text, written
// as escapes so that the source file's own encoding cannot change them.
#include "u_messages.h"

namespace tv {

const char MsgSourceNotFound[] = "The source folder does not exist\r\n\r\n%s";
const char MsgExecutableNotFound[] = "The executable file does not exist\r\n\r\n%s";
const char MsgExecutableOutside[] =
    "The executable file\r\n%s\r\n\r\nis not in the source folder\r\n%s";
// "该文件己经存在，你要覆盖它吗?"
const char MsgOverwriteTarget[] = "\xB8\xC3\xCE\xC4\xBC\xFE\xBC\xBA\xBE\xAD\xB4\xE6\xD4\xDA\xA3"
                                  "\xAC\xC4\xE3\xD2\xAA\xB8\xB2\xB8\xC7\xCB\xFC\xC2\xF0?";

// "该自解压文件创建成功！"
const char MsgBuildSucceeded[] =
    "\xB8\xC3\xD7\xD4\xBD\xE2\xD1\xB9\xCE\xC4\xBC\xFE\xB4\xB4\xBD\xA8\xB3\xC9\xB9\xA6\xA3\xA1";
// "Tolvane 已中止 aborted\r\n目标自解压文件已被删除"
const char MsgBuildAborted[] = "Tolvane \xD2\xD1\xD6\xD0\xD6\xB9 aborted\r\n"
                               "\xC4\xBF\xB1\xEA\xD7\xD4\xBD\xE2\xD1\xB9\xCE\xC4\xBC\xFE\xD2\xD1"
                               "\xB1\xBB\xC9\xBE\xB3\xFD";

// "错误"
const char MsgCompressionError[] = "\xB4\xED\xCE\xF3";
const char MsgFileTooLarge[] = "The file\r\n%s\r\n\r\nis 2 GB or larger and cannot be stored in "
                               "an archive";
const char MsgArchiveTooLarge[] = "The archive would reach 2 GB while storing\r\n%s\r\n\r\n"
                                  "An archive must stay below 2 GB";
const char MsgNoTargetFolder[] = "The target file has no folder\r\n\r\n%s";

const char MsgInternalError[] = "Internal error\r\nThe program is corrupted";
const char MsgInitialization[] = "Initialization...";

std::string FillMessage(const char* pattern, std::initializer_list<std::string> args) {
    std::string out;
    const std::string* next = args.begin();
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != args.end()) {
            out += *next++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace tv

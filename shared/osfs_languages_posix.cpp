// The POSIX side of the seam's two languages: the Windows language ids that a Windows program
// sees on this machine, so that the native maker picks the icon images tolvane.exe picks here.
//
// A Windows program on Linux takes its user interface language from LC_MESSAGES and its system
// default language from LC_CTYPE (each after LC_ALL, before LANG), and only from a locale the
// machine has: a locale that is not installed, "C" and "POSIX" all give US English. The territory
// counts ("de_AT" is Austrian German, 0x0C07); a language alone stands for its default variant.
#include <locale.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "osfs.h"

namespace osfs {

namespace {

struct LocaleLanguage {
    const char* name;
    uint16_t id;
};

// The Windows ids of the locales a Linux machine may have, language and territory first. For each
// language the first row with its code is also what the language alone means.
const LocaleLanguage LocaleLanguages[] = {
    {"af_ZA", 0x0436}, {"am_ET", 0x045E}, {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01},
    {"ar_LY", 0x1001}, {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001},
    {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401},
    {"ar_AE", 0x3801}, {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"as_IN", 0x044D}, {"az_AZ", 0x042C},
    {"be_BY", 0x0423}, {"bg_BG", 0x0402}, {"bn_IN", 0x0445}, {"bn_BD", 0x0845}, {"br_FR", 0x047E},
    {"bs_BA", 0x141A}, {"ca_ES", 0x0403}, {"cs_CZ", 0x0405}, {"cy_GB", 0x0452}, {"da_DK", 0x0406},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"el_GR", 0x0408}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_JM", 0x2009}, {"en_BZ", 0x2809},
    {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409}, {"en_IN", 0x4009}, {"en_MY", 0x4409},
    {"en_SG", 0x4809}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A},
    {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A},
    {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A},
    {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A},
    {"es_US", 0x540A}, {"et_EE", 0x0425}, {"eu_ES", 0x042D}, {"fa_IR", 0x0429}, {"fi_FI", 0x040B},
    {"fo_FO", 0x0438}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"fy_NL", 0x0462}, {"ga_IE", 0x083C}, {"gd_GB", 0x0491},
    {"gl_ES", 0x0456}, {"gu_IN", 0x0447}, {"he_IL", 0x040D}, {"hi_IN", 0x0439}, {"hr_HR", 0x041A},
    {"hr_BA", 0x101A}, {"hu_HU", 0x040E}, {"hy_AM", 0x042B}, {"id_ID", 0x0421}, {"is_IS", 0x040F},
    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja_JP", 0x0411}, {"ka_GE", 0x0437}, {"kk_KZ", 0x043F},
    {"km_KH", 0x0453}, {"kn_IN", 0x044B}, {"ko_KR", 0x0412}, {"ky_KG", 0x0440}, {"lb_LU", 0x046E},
    {"lo_LA", 0x0454}, {"lt_LT", 0x0427}, {"lv_LV", 0x0426}, {"mk_MK", 0x042F}, {"ml_IN", 0x044C},
    {"mn_MN", 0x0450}, {"mr_IN", 0x044E}, {"ms_MY", 0x043E}, {"ms_BN", 0x083E}, {"mt_MT", 0x043A},
    {"nb_NO", 0x0414}, {"ne_NP", 0x0461}, {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"nn_NO", 0x0814},
    {"oc_FR", 0x0482}, {"or_IN", 0x0448}, {"pa_IN", 0x0446}, {"pl_PL", 0x0415}, {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"ro_RO", 0x0418}, {"ru_RU", 0x0419}, {"rw_RW", 0x0487}, {"sa_IN", 0x044F},
    {"si_LK", 0x045B}, {"sk_SK", 0x041B}, {"sl_SI", 0x0424}, {"sq_AL", 0x041C}, {"sv_SE", 0x041D},
    {"sv_FI", 0x081D}, {"sw_KE", 0x0441}, {"ta_IN", 0x0449}, {"te_IN", 0x044A}, {"tg_TJ", 0x0428},
    {"th_TH", 0x041E}, {"tk_TM", 0x0442}, {"tr_TR", 0x041F}, {"tt_RU", 0x0444}, {"uk_UA", 0x0422},
    {"ur_PK", 0x0420}, {"uz_UZ", 0x0443}, {"vi_VN", 0x042A}, {"wo_SN", 0x0488}, {"xh_ZA", 0x0434},
    {"yo_NG", 0x046A}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_MO", 0x1404}, {"zu_ZA", 0x0435},
};

const uint16_t EnglishUS = 0x0409;

// The first of the environment variables that is set and not empty, as the C library looks.
const char* LocaleName(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value) return value;
    }
    return "";
}

// Whether the machine has the locale: one that is not installed counts as "C".
bool Installed(const char* locale) {
    locale_t l = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(0));
    if (!l) return false;
    freelocale(l);
    return true;
}

uint16_t IdOf(const char* locale, size_t length) {
    for (const LocaleLanguage& l : LocaleLanguages) {
        if (strlen(l.name) < length || strncmp(l.name, locale, length) != 0) continue;
        // A language alone matches the first row of that language.
        if (l.name[length] == '\0' || l.name[length] == '_') return l.id;
    }
    return 0;
}

uint16_t LanguageOf(const char* locale) {
    if (!*locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 ||
        strncmp(locale, "C.", 2) == 0 || !Installed(locale))
        return EnglishUS;
    size_t language = strcspn(locale, "_.@");
    size_t territory = strcspn(locale, ".@");
    uint16_t id = IdOf(locale, territory);
    if (!id && territory != language) id = IdOf(locale, language);
    return id ? id : EnglishUS;
}

} // namespace

uint16_t UserUiLanguage() {
    return LanguageOf(LocaleName("LC_MESSAGES"));
}
uint16_t SystemDefaultLanguage() {
    return LanguageOf(LocaleName("LC_CTYPE"));
}

} // namespace osfs

// Resource numbers shared by sfxhead.rc and sfxhead.cpp.
#ifndef SFXHEAD_RES_H
#define SFXHEAD_RES_H

#define SFX_CAPTION_STRING 1 // the small grey text in the progress window's top right corner

#endif

/* resource.h - the module's string resources: identifiers and texts.
 *
 * Shared by the resource script (fourpeel.rc, Windows) and by the string
 * table of the other platforms (stringtable.cpp), so that both carry the same
 * texts. The texts are UTF-8 here; the resource compiler stores them as
 * UTF-16, as the resource format requires, and LoadStringA converts them to
 * the process's ANSI code page when they are read.
 */
#ifndef FOURPEEL_RESOURCE_H
#define FOURPEEL_RESOURCE_H

/* All three lie in the string block of identifiers 96 to 111. */
#define IDS_EFF_NAME 101
#define IDS_EFF_CATEGORY 102
#define IDS_EFF_DESCRIPTION 103

/* Flap B - Film */
#define FOURPEEL_TEXT_EFF_NAME "拍打 B-底片"
/* Film */
#define FOURPEEL_TEXT_EFF_CATEGORY "底片"
/* The four pieces are peeled open two by two, revealing Vb (the second clip). */
#define FOURPEEL_TEXT_EFF_DESCRIPTION "四片兩個一組地被剝開，露出 Vb。"

/* File description of the version resource: effect plug-in DLL. */
#define FOURPEEL_TEXT_FILE_DESCRIPTION "效果外掛式 DLL"

#endif

// Reading and editing ini files: named sections ("[name]") holding entry
// lines "key=value". Section names and keys compare without regard to case;
// lines starting with ";" are comments. Readers see only the first section of
// a name. Writers put the whole new file in place of the old one at once, so
// a reader sees either the old or the new file, never a partial one.
#ifndef DIALOGHOST_INI_INIPROFILE_H
#define DIALOGHOST_INI_INIPROFILE_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INI_OK = 0,
    INI_FILE_ERROR = 101,      // the ini file (or its replacement) cannot be opened or written
    INI_NO_SECTION = 102,      // readers: the section is not there
    INI_NO_KEY = 103,          // the key is not there
    INI_VALUE_TRUNCATED = 104, // readers: the value was cut to fit the caller's buffer
};

// Copies the value of key in section into out (at most size - 1 bytes and a
// NUL). On 101 and 102 out is untouched; on 103 it is empty; on 104 it holds
// the first size - 1 bytes of the value.
int GetIniProfileString(const char* section, const char* key, char* out, int size, const char* path);

// The value read as atoi does, or 0 when it cannot be read.
int GetIniProfileInt(const char* section, const char* key, const char* path);

// Sets key to value in section, adding the entry, the section or the whole
// file when missing. 0 or 101.
int WriteIniProfileString(const char* section, const char* key, const char* value, const char* path);
int WriteIniProfileInt(const char* section, const char* key, int value, const char* path);

// Removes the section's header and entries; 0 also when it was not there.
int DeleteIniProfileSection(const char* section, const char* path);

// Removes, replaces the value of, or renames (keeping the value byte for
// byte) one entry. 0, 101, or 103 when the section or key is not there.
int DeleteIniProfileEntry(const char* section, const char* key, const char* path);
int UpdateIniProfileEntry(const char* section, const char* key, const char* value, const char* path);
int RenameIniProfileEntry(const char* section, const char* oldKey, const char* newKey, const char* path);

#ifdef __cplusplus
}
#endif

#endif

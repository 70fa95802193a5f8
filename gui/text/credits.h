// Texts of the program's makers and of the TLS library's requesters that
// more than one place needs (the dialogs that show them and the German
// table), each as its Polish and English form.
#pragma once

// The support dialog's line below its heading: asks for a scan and thanks,
// signed by the makers.
inline constexpr const char* thanks_pl = "Zeskanuj kod telefonem - dziękujemy za wsparcie! Zespół Zeltrani";
inline constexpr const char* thanks_en = "Scan a code with your phone - thank you for your support! The Zeltrani team";

// The About box's author line.
inline constexpr const char* author_pl = "Autorzy: zespół Zeltrani";
inline constexpr const char* author_en = "Written by the Zeltrani team";

// The TLS library's public release page, named in the requesters below.
#define ZT_AMISSL_PAGE "https://github.com/jens-maus/amissl/releases"

// The requester for a TLS library that is missing.
inline constexpr const char* amissl_missing_pl =
    "Brak AmiSSL.\n\nZeltrani potrzebuje AmiSSL 5.1 lub nowszego.\nZainstaluj najnowszy AmiSSL 5 dla OS3 (Aminet: util/libs\nalbo " ZT_AMISSL_PAGE
    ") i sprawdz,\nczy jest przypisanie AmiSSL: (Assign AmiSSL: SYS:AmiSSL).";
inline constexpr const char* amissl_missing_en =
    "AmiSSL is missing.\n\nZeltrani needs AmiSSL 5.1 or newer.\nInstall the latest AmiSSL 5 for OS3 (Aminet: util/libs\nor " ZT_AMISSL_PAGE
    ") and check\nthe AmiSSL: assign (Assign AmiSSL: SYS:AmiSSL).";

// The requester for a TLS library that failed to start, with its version
// text and the reason code.
inline constexpr const char* amissl_failed_pl =
    "AmiSSL nie uruchomil sie (%s, powod %d).\n\nZeltrani potrzebuje AmiSSL 5.1 lub nowszego - AmiSSL 4 nie wystarczy.\n"
    "Zainstaluj najnowszy AmiSSL 5 dla OS3 (Aminet: util/libs\nalbo " ZT_AMISSL_PAGE
    ") i sprawdz,\nczy jest przypisanie AmiSSL: (Assign AmiSSL: SYS:AmiSSL).";
inline constexpr const char* amissl_failed_en =
    "AmiSSL failed to start (%s, reason %d).\n\nZeltrani needs AmiSSL 5.1 or newer - AmiSSL 4 is not enough.\n"
    "Install the latest AmiSSL 5 for OS3 (Aminet: util/libs\nor " ZT_AMISSL_PAGE
    ") and check\nthe AmiSSL: assign (Assign AmiSSL: SYS:AmiSSL).";

#include "character_set_codes.h"

#include "code_pictures.h"

namespace lumotra::test {

QList<Character_set_code> character_set_codes() {
    const QByteArray link = " https://weixin.qq.com/g/";
    // Each word's bytes and its UTF-8, from Python: "グループ".encode("shift_jis"), and so on.
    QList<Character_set_code> codes;
    codes.append({"Shift-JIS, kanji mode",
                  forum_picture({qr_code_with_kanji("\x83\x4f\x83\x8b\x81\x5b\x83\x76",
                                                    link + "ShiftJisShift_1")}),
                  "\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97" + link + "ShiftJisShift_1"});
    codes.append({"Big5",
                  forum_picture(
                      {qr_code_with_eci(-1, "\xb7\x4c\xab\x48\xb8\x73" + link + "BigFiveBigFi_1")}),
                  "\xe5\xbe\xae\xe4\xbf\xa1\xe7\xbe\xa4" + link + "BigFiveBigFi_1"});
    codes.append({"CP437, ECI 2",
                  forum_picture({qr_code_with_eci(2, "Caf\x82" + link + "CodePage437_1")}),
                  "Caf\xc3\xa9" + link + "CodePage437_1"});
    codes.append(
        {"ISO 8859-5, ECI 7",
         forum_picture({qr_code_with_eci(7, "\xb3\xe0\xe3\xdf\xdf\xd0" + link + "Cyrillic_1")}),
         "\xd0\x93\xd1\x80\xd1\x83\xd0\xbf\xd0\xbf\xd0\xb0" + link + "Cyrillic_1"});
    codes.append(
        {"ISO 8859-7, ECI 9",
         forum_picture({qr_code_with_eci(9, "\xcf\xec\xdc\xe4\xe1" + link + "GreekGreek_1")}),
         "\xce\x9f\xce\xbc\xce\xac\xce\xb4\xce\xb1" + link + "GreekGreek_1"});
    codes.append({"ISO 8859-16, ECI 18",
                  forum_picture({qr_code_with_eci(18, "Grup\xe3" + link + "Romanian_1")}),
                  "Grup\xc4\x83" + link + "Romanian_1"});
    return codes;
}

} // namespace lumotra::test

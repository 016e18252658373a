/*
 * Fills the four addresses from build-time macros and leaves the certificates, worker path and
 * picture time limit at their defaults.
 */
#include "settings.h"

#include "build_settings.h"

namespace lumotra {

Settings built_in_settings() {
    Settings s;
    s.forum_base = QStringLiteral(LUMOTRA_FORUM_BASE_VALUE);
    s.picture_base = QStringLiteral(LUMOTRA_PICTURE_BASE_VALUE);
    s.group_link_prefix = QStringLiteral(LUMOTRA_GROUP_LINK_PREFIX_VALUE);
    s.manifest_url = QStringLiteral(LUMOTRA_MANIFEST_URL_VALUE);
    return s;
}

} // namespace lumotra

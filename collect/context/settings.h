#pragma once

#include <QByteArray>
#include <QString>

namespace lumotra {

// Where the engine talks to. The program uses the compiled-in values; tests hand in their own.
struct Settings {
    QString forum_base;        // "https://" + forum host, no trailing slash
    QString picture_base;      // "http://" + picture host
    QString group_link_prefix; // "https://" + WeChat host + "/g/"
    QString manifest_url;      // the maker's update and notice manifest
    // Extra trust anchors in PEM form. Empty means the system's CA store alone.
    QByteArray extra_ca_pem;
};

Settings built_in_settings();

} // namespace lumotra

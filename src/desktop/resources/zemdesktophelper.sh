#!/usr/bin/env bash
#
# zemdesktophelper.sh
# Helper script to trust Desktop file shortcuts from launcher.
#
# Usage: zemdesktophelper.sh <desktop file>
#        zemdesktophelper.sh -printver
#        zemdesktophelper.sh -checkver <a.b.c.d>
#
# Marks a desktop file written by zemlauncher as trusted for the file manager
# (metadata::trusted), through gio or, on older desktops, gvfs-set-attribute.
#
ScriptVer=12.5.1.0

if [ "${1:-}" = "-printver" ]; then
    echo "${ScriptVer}"
    exit 0
fi

# Some systems carry a tr that does not know character classes.
tr_cmd=""
for candidate in "$(which tr 2>/dev/null)" /usr/bin/tr /usr/xpg4/bin/tr /usr/ucb/tr; do
    if [ -n "${candidate}" ] && [ -x "${candidate}" ] &&
        [ "$(echo "aaAA" | "${candidate}" '[:upper:]' '[:lower:]' 2>/dev/null)" = "aaaa" ]; then
        tr_cmd="${candidate}"
        break
    fi
done
if [ -z "${tr_cmd}" ]; then
    echo "FATAL ERROR: The tr version on this machine is too old.  It needs to be equivalent to GNU tr."
    exit 1
fi

# Prints one of the four dot-separated parts of a version as a decimal number.
version_part() {
    local cleaned part
    cleaned=$(printf '%s' "$1" | "${tr_cmd}" -d '\t\n\r')
    part=$(printf '%s' "${cleaned}" | cut -d. -f"$2")
    part=${part//[!0-9]/}
    echo $((10#${part:-0}))
}

# Answers 5 when the first version is lower, 10 when higher, 1 when both are equal.
compare_versions() {
    local index left right
    for index in 1 2 3 4; do
        left=$(version_part "$1" "${index}")
        right=$(version_part "$2" "${index}")
        if [ "${left}" -lt "${right}" ]; then
            return 5
        fi
        if [ "${left}" -gt "${right}" ]; then
            return 10
        fi
    done
    return 1
}

if [ "${1:-}" = "-checkver" ]; then
    if [ -z "${2:-}" ]; then
        echo "Missing version a.b.c.d to compare against"
        exit 87
    fi
    compare_versions "${ScriptVer}" "$2"
    exit $?
fi

this_desktop_file="${1:-}"
if [ -z "${this_desktop_file}" ] || [ ! -f "${this_desktop_file}" ]; then
    exit 2
fi
chmod 700 -- "${this_desktop_file}"

# The text of one element of a gnome-version.xml file.
xml_value() {
    sed -n "s:.*<$2>\\([^<]*\\)</$2>.*:\\1:p" "$1" | head -n 1
}

version_from_xml() {
    local platform minor micro
    platform=$(xml_value "$1" platform)
    [ -n "${platform}" ] || return 0
    minor=$(xml_value "$1" minor)
    micro=$(xml_value "$1" micro)
    echo "${platform}.${minor:-0}.${micro:-0}"
}

version_from_snaps() {
    local found field
    [ -d /snap ] || return 0
    while IFS= read -r found; do
        field=$(printf '%s' "${found}" | cut -d- -f3)
        case "${field}" in
        '' | *[!0-9]*) continue ;;
        esac
        if [ "${field}" -gt 28 ]; then
            echo "3.${field}.0"
            return 0
        fi
    done < <(find /snap -name gnome-version.xml 2>/dev/null | grep 'gnome-[3-9]-')
}

gnome_version() {
    local version=""
    if [ -f /usr/share/gnome/gnome-version.xml ]; then
        version=$(version_from_xml /usr/share/gnome/gnome-version.xml)
    elif [ -f /usr/share/gnome-about/gnome-version.xml ]; then
        version=$(version_from_xml /usr/share/gnome-about/gnome-version.xml)
    else
        version=$(version_from_snaps)
    fi
    if [ -z "${version}" ]; then
        version=$(gio version 2>/dev/null)
    fi
    echo "${version}"
}

if which gio >/dev/null 2>&1; then
    echo "gio found using to adjust trusted state"
    trusted_value="true"
    compare_versions "$(gnome_version).0" "3.29.0.0"
    if [ $? -eq 5 ]; then
        trusted_value="yes"
    fi
    gio set "${this_desktop_file}" metadata::trusted "${trusted_value}"
    result=$?
    touch -- "${this_desktop_file}"
else
    echo "No gio found - try gvfs-set-attribute"
    if which gvfs-set-attribute >/dev/null 2>&1; then
        gvfs-set-attribute -t string "${this_desktop_file}" metadata::trusted yes
        result=$?
        touch -- "${this_desktop_file}"
    else
        echo "Unable to trust ${this_desktop_file}"
        result=1
    fi
fi
exit ${result}

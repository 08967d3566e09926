# Shared by tools/make-test-root and tools/make-guest-image (sourced, not run): builds a Debian
# i386 root once per machine in a cache outside the clone, one folder per recipe:
#
#   <cache>/<key>/debootstrap/   the root as the recipe made it (run natively with chroot)
#   <cache>/<key>/imported/      the same converted by tools/import-root (the emulator's -root)
#   <cache>/<key>/<zip name>     a zip image of imported/ (the emulator's -zip)
#
# The sourcing script sets `tool` (its name, for messages), `cache` (the cache folder), `zip_name`,
# defines `recipe` (debootstrap into $1 from mirror $2; its text as bash prints it back is the
# cache key) and then calls `debian_image_main "$@"`.

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
suite=bookworm

import() { # raw root, destination folder, zip path
    "$repo/tools/import-root" --zip "$3" "$1" "$2" >&2
    carry_folder_times "$1" "$2"
}

# What the import depends on besides the raw root: a changed converter or name escaping
# re-imports without running debootstrap again.
converter_stamp() {
    { cat "$repo/tools/import-root" "$repo"/tools/importroot/*.cpp "$repo"/source/io/fsnames.* 2>/dev/null
      declare -f import carry_folder_times unescape_name; } | sha256sum | cut -c1-16
}

# A host name as the guest sees it, into $unescaped: one pass from the left, as the file system
# reads it, so the text an escape leaves behind is never read as an escape again.
unescape_name() { # host text
    local LC_ALL=C rest=$1 out= byte
    while [[ $rest == *"("* ]]; do
        out+=${rest%%"("*}
        rest="(${rest#*"("}"
        case $rest in
            "(_colon_)"*) out+=:; rest=${rest:9} ;;
            "(_question_)"*) out+=\?; rest=${rest:12} ;;
            "(_at_)"*) out+=@; rest=${rest:6} ;;
            "(_dot_)"*) out+=.; rest=${rest:7} ;;
            "(_space_)"*) out+=' '; rest=${rest:9} ;;
            *)
                if [[ $rest =~ ^\(_x([0-9A-Fa-f]{2})_\) ]]; then
                    printf -v byte "\\x${BASH_REMATCH[1]}"
                    out+=$byte
                    rest=${rest:7}
                else
                    out+="("
                    rest=${rest:1}
                fi ;;
        esac
    done
    unescaped=$out$rest
}

# import-root leaves every folder with the time of the import, while the guest sees the host
# folder's time (ls -l /etc lists them). Carry debootstrap's times over; folder names are
# unescaped as the file system reads them to find their source.
carry_folder_times() { # raw root, imported tree
    local LC_ALL=C folder relative unescaped
    while IFS= read -r -d '' folder; do
        unescape_name "${folder#"$2"}"
        relative=$unescaped
        if [ -d "$1$relative" ] && [ ! -L "$1$relative" ]; then
            touch -h -r "$1$relative" "$folder"
        fi
    done < <(find "$2" -type d -print0)
}

# The first mirror apt is configured with for the suite, from either source list format.
apt_mirror() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == suite) { print $i; exit }
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$suite" '
            function flush() {
                if (isdeb && hassuite && uri != "") { print uri; found = 1; exit }
                isdeb = 0; hassuite = 0; uri = ""
            }
            /^[[:space:]]*$/ { flush(); next }
            /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1 }
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hassuite = 1 }
            END { if (!found) flush() }' "$f"
    done
}

# Downloaded packages and package lists are no part of the installed system.
drop_apt_downloads() { # root
    rm -f "$1"/var/cache/apt/archives/*.deb "$1"/var/cache/apt/*.bin
    find "$1"/var/lib/apt/lists -maxdepth 1 -type f ! -name lock -delete
}

debian_image_main() {
    key=$(declare -f recipe | sha256sum | cut -c1-16)
    dir=$cache/$key

    print_paths() {
        echo "debootstrap=$dir/debootstrap"
        echo "imported=$dir/imported"
        echo "zip=$dir/$zip_name"
    }

    complete() {
        [ -x "$dir/debootstrap/bin/sh" ] && [ -d "$dir/imported" ] && [ -f "$dir/$zip_name" ]
    }

    case "${1:-}" in
    --query)
        if complete; then
            print_paths
            return 0
        fi
        echo "$tool: nothing complete at $dir" >&2
        return 1
        ;;
    "") ;;
    *)
        sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//p}' "$0" >&2
        return 2
        ;;
    esac

    if complete && [ "$(cat "$dir/import.stamp" 2>/dev/null)" = "$(converter_stamp)" ]; then
        print_paths
        return 0
    fi

    if [ "$(id -u)" != 0 ]; then
        echo "$tool: building needs root (debootstrap, chroot)" >&2
        return 1
    fi
    if ! command -v debootstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2
    fi

    mkdir -p "$cache"
    # One builder per key; a second caller waits and then finds the work done.
    exec 9>"$cache/.lock-$key"
    flock 9

    if [ ! -d "$dir" ]; then
        # Leftovers of an interrupted build; we hold the lock, so nobody is using them.
        rm -rf "$cache/.building-$key".*
        local mirror=${ZEMBREL_DEBIAN_MIRROR:-}
        if [ -z "$mirror" ]; then
            mirror=$(apt_mirror | head -n 1 || true)
        fi
        if [ -z "$mirror" ]; then
            echo "$tool: apt has no mirror for $suite; set ZEMBREL_DEBIAN_MIRROR" >&2
            return 1
        fi
        local work=$cache/.building-$key.$$
        mkdir "$work"
        echo "$tool: debootstrap $suite i386 into $work (log: $work/debootstrap.log)" >&2
        local start=$SECONDS
        # In a subshell outside any condition (where errexit would be ignored), so that the first
        # failing step stops the recipe.
        local status
        set +e
        (set -e; recipe "$work/debootstrap" "$mirror") >"$work/debootstrap.log" 2>&1
        status=$?
        set -e
        if [ "$status" != 0 ]; then
            tail -n 30 "$work/debootstrap.log" >&2
            echo "$tool: the recipe failed; the partial root stays in $work" >&2
            return 1
        fi
        echo "$tool: the recipe took $((SECONDS - start)) s" >&2
        start=$SECONDS
        import "$work/debootstrap" "$work/imported" "$work/$zip_name"
        converter_stamp >"$work/import.stamp"
        echo "$tool: import took $((SECONDS - start)) s" >&2
        # Complete or absent: the folder appears under its key only now.
        mv -T "$work" "$dir"
    elif ! complete || [ "$(cat "$dir/import.stamp" 2>/dev/null)" != "$(converter_stamp)" ]; then
        echo "$tool: re-importing $dir" >&2
        rm -rf "$dir/.import-new" "$dir/.zip.new" "$dir/.imported-old"
        import "$dir/debootstrap" "$dir/.import-new" "$dir/.zip.new"
        if [ -d "$dir/imported" ]; then
            mv -T "$dir/imported" "$dir/.imported-old"
        fi
        mv -T "$dir/.import-new" "$dir/imported"
        mv -T "$dir/.zip.new" "$dir/$zip_name"
        converter_stamp >"$dir/import.stamp"
        rm -rf "$dir/.imported-old"
    fi

    print_paths
}

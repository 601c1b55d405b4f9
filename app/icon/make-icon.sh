#!/usr/bin/env bash
# Regenerates the lcdrx icon rasters from lcdrx.svg:
#   lcdrx.png      32 x 32, for the window icon
#   lcdrx-256.png  256 x 256, for desktop menus
#   lcdrx.ico      Windows icon, one 32 x 32 image at 8 bits per pixel
#
# Needs:
#   rsvg-convert  (Debian package librsvg2-bin) - renders the SVG; ImageMagick's
#                 built-in SVG reader misplaces shapes, so it is not used for that
#   convert       (Debian package imagemagick)  - builds the 256-colour ICO
#
# The outputs are kept in git, so building lcdrx does not need these tools.
set -euo pipefail

cd "$(dirname "$0")"

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        case $tool in
            rsvg-convert) pkg=librsvg2-bin ;;
            convert) pkg=imagemagick ;;
        esac
        echo "make-icon.sh: '$tool' not found; install the $pkg package" >&2
        exit 1
    fi
done

rsvg-convert --width 32 --height 32 --format png --output lcdrx.png lcdrx.svg
rsvg-convert --width 256 --height 256 --format png --output lcdrx-256.png lcdrx.svg

# The tile is opaque everywhere, so the alpha channel can go; a palette of at
# most 256 colours makes the ICO writer store an 8-bit image.
convert lcdrx.png -alpha off -dither None -colors 256 -type Palette -strip lcdrx.ico

echo "wrote lcdrx.png lcdrx-256.png lcdrx.ico"

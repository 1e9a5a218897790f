#!/usr/bin/env python3
"""Renders the icon sources in this folder to the PNG (and ICO) files under ../assets.

The two tray icons are drawn in fixed colours (a blue shield with a green badge, a grey shield).
The other sources draw with `currentColor`: menu glyphs are rendered in one mid-tone blue that
reads on white and on dark menus, the light variants white and the logo also black. Every
rendering gets a thin outline (dark around white art, light around the rest; a light outline
vanishes on light menus and panels and sets the art off dark ones). Needs only Python's standard
library and rsvg-convert (Debian: librsvg2-bin). The build never runs this: the rendered files are
committed and embedded from there.

    art/render.py                    render every asset
    art/render.py --preview DIR      also write preview sheets (tray size, on light and dark panels)
    art/render.py --contact-sheet PNG  also write a contact sheet of what the tray shows: both tray
                                     states and every menu icon at 16, 22 and 24 px on light and
                                     dark backgrounds
"""

import argparse
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SIZE = 256  # pixels a side; the tray scales down from here
HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.join(HERE, "..", "assets")

WHITE = "#ffffff"
BLACK = "#000000"
# Menu glyphs: contrast 4.2:1 on white menus and 3.3:1 on #2d2d2d ones.
GLYPH = "#3a7bd5"
# The source's own colours, with a light outline (the light variant) or a dark one (the dark variant).
AS_DRAWN = "as drawn"
AS_DRAWN_DARK = "as drawn, dark outline"
# The outline around each colour: ink, opacity and width in the sources' 24-unit grid. Glyphs get
# only a faint one: a stronger band fills their insides on dark menus.
OUTLINE = {WHITE: ("#1b1b1b", 0.92, 0.75), BLACK: ("#ffffff", 0.92, 0.75), GLYPH: ("#ffffff", 0.25, 0.5),
           AS_DRAWN: ("#ffffff", 0.85, 0.6), AS_DRAWN_DARK: ("#1b1b1b", 0.85, 0.6)}

# source -> [(asset path below assets/, colour)]
# The tray shows the white tray icons; menus show person.3 and every resource role's dark variant
# (for the single-file roles, that one file), so all of those are glyph-coloured.
OUTPUTS = {
    "icon-4.svg": [("icon/icon-4-white.png", AS_DRAWN), ("icon/icon-4-black.png", AS_DRAWN_DARK)],
    "offline-icon.svg": [("offline_icon/offline-icon-white.png", AS_DRAWN),
                         ("offline_icon/offline-icon-black.png", AS_DRAWN_DARK)],
    "logo.svg": [("logo/logo-white.png", WHITE), ("logo/logo-black.png", BLACK)],
    "person.3.svg": [("icon/person.3.png", GLYPH)],
    "apple.terminal.svg": [("icon/apple.terminal.png", GLYPH)],
    "cylinder.split.1x2.svg": [("icon/cylinder.split.1x2.png", GLYPH)],
    "globe.svg": [("icon/globe.png", GLYPH)],
    "display.svg": [("icon/display.png", GLYPH)],
    "inset.filled.rectangle.on.rectangle.svg": [("icon/inset.filled.rectangle.on.rectangle.png", GLYPH)],
    "helm.svg": [("icon/helm.png", GLYPH)],
    "elasticsearch.svg": [("icon/elasticsearch-light.png", WHITE), ("icon/elasticsearch-black.png", GLYPH)],
    "cloud.svg": [("icon/cloud.png", GLYPH)],
    "rectangle.portrait.and.arrow.right.svg": [("icon/rectangle.portrait.and.arrow.right.png", GLYPH)],
    "snow.svg": [("icon/snow-white.png", WHITE), ("icon/snow-black.png", GLYPH)],
}

# What the tray shows, for the contact sheet: (label, asset).
SHOWN = [("connected", "icon/icon-4-white.png"), ("not connected", "offline_icon/offline-icon-white.png"),
         ("organizations", "icon/person.3.png"), ("ssh", "icon/apple.terminal.png"),
         ("database", "icon/cylinder.split.1x2.png"), ("web", "icon/globe.png"), ("vnc", "icon/display.png"),
         ("rdp", "icon/inset.filled.rectangle.on.rectangle.png"), ("kubernetes", "icon/helm.png"),
         ("elasticsearch", "icon/elasticsearch-black.png"), ("tcp, tls", "icon/cloud.png"),
         ("exit node", "icon/rectangle.portrait.and.arrow.right.png"), ("snowflake", "icon/snow-black.png")]


def with_outline(svg, colour):
    """The drawing wrapped in a filter that lays a band of the outline colour around every mark."""
    ink, opacity, width = OUTLINE[colour]
    start = svg.index(">", svg.index("<svg")) + 1
    end = svg.rindex("</svg>")
    # One filter region for every image (the whole grid), so that the band is computed alike in each.
    halo = (f'<defs><filter id="outline" filterUnits="userSpaceOnUse" x="0" y="0" width="24" height="24" '
            f'color-interpolation-filters="sRGB">'
            f'<feMorphology in="SourceAlpha" operator="dilate" radius="{width}" result="grown"/>'
            f'<feFlood flood-color="{ink}" flood-opacity="{opacity}"/>'
            f'<feComposite in2="grown" operator="in" result="band"/>'
            f'<feMerge><feMergeNode in="band"/><feMergeNode in="SourceGraphic"/></feMerge>'
            f'</filter></defs>')
    return svg[:start] + halo + '<g filter="url(#outline)">' + svg[start:end] + "</g>" + svg[end:]


def render(svg_path, colour, size):
    with open(svg_path, encoding="utf-8") as f:
        source = f.read()
        svg = with_outline(source if colour in (AS_DRAWN, AS_DRAWN_DARK) else source.replace("currentColor", colour), colour)
    result = subprocess.run(["rsvg-convert", "--format=png", f"--width={size}", f"--height={size}"],
                            input=svg.encode(), capture_output=True, check=False)
    if result.returncode != 0:
        sys.exit(f"rsvg-convert failed on {svg_path}: {result.stderr.decode(errors='replace')}")
    return result.stdout


def check_rgba8(png, name):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG")
    width, height, depth, colour_type = struct.unpack(">IIBB", png[16:26])
    if (width, height, depth, colour_type) != (SIZE, SIZE, 8, 6):
        sys.exit(f"{name}: {width}x{height} depth {depth} colour type {colour_type}, want {SIZE}x{SIZE} RGBA 8-bit")


def ico_holding(png):
    """An ICO file with the PNG as its one image (a 256-pixel side is written as 0)."""
    side = 0 if SIZE >= 256 else SIZE
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), 6 + 16)
    return header + entry + png


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def render_assets():
    for source, outputs in OUTPUTS.items():
        for asset, colour in outputs:
            png = render(os.path.join(HERE, source), colour, SIZE)
            check_rgba8(png, asset)
            write(os.path.join(ASSETS, asset), png)
            write(os.path.join(ASSETS, os.path.splitext(asset)[0] + ".ico"), ico_holding(png))
            print(f"assets/{asset}")


def preview(out_dir):
    """Every asset scaled down from its rendered PNG the way the tray does (16, 22 and 32 pixels) on
    light, grey and dark panels, white files on the grey and dark ones, black files on the light one:
    sheet.png at real size and zoom.png, the 22-pixel rows at 6x with square pixels."""
    assets = [asset for outputs in OUTPUTS.values() for asset, _ in outputs]
    whites = [a for a in assets if not a.endswith("-black.png")]
    blacks = [a for a in assets if a.endswith("-black.png")]
    rows = [("#f0f0f0", blacks), ("#808080", whites), ("#2d2d2d", whites)]
    os.makedirs(out_dir, exist_ok=True)
    for name, sizes, scale in (("sheet", [16, 22, 32], 1), ("zoom", [22], 6)):
        cell = 40 if scale == 1 else 28
        width = cell * len(whites)
        height = cell * len(sizes) * len(rows)
        parts = [f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                 f'width="{width}" height="{height}">']
        y = 0
        for background, row_assets in rows:
            for size in sizes:
                parts.append(f'<rect x="0" y="{y}" width="{width}" height="{cell}" fill="{background}"/>')
                for column, asset in enumerate(row_assets):
                    with open(os.path.join(ASSETS, asset), "rb") as f:
                        href = "data:image/png;base64," + base64.b64encode(f.read()).decode()
                    x = column * cell + (cell - size) // 2
                    parts.append(f'<image x="{x}" y="{y + (cell - size) // 2}" width="{size}" height="{size}" '
                                 f'xlink:href="{href}"/>')
                y += cell
        parts.append("</svg>")
        svg_path = os.path.join(out_dir, name + ".svg")
        png_path = os.path.join(out_dir, name + ".png")
        with open(svg_path, "w", encoding="utf-8") as f:
            f.write("\n".join(parts))
        subprocess.run(["rsvg-convert", "--format=png", "-o", png_path, svg_path], check=True)
        if scale > 1:
            # Rendered at real size first, then magnified with square pixels to show what the panel shows.
            with open(png_path, "rb") as f:
                uri = "data:image/png;base64," + base64.b64encode(f.read()).decode()
            with open(svg_path, "w", encoding="utf-8") as f:
                f.write(f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                        f'width="{width * scale}" height="{height * scale}"><image width="{width * scale}" '
                        f'height="{height * scale}" style="image-rendering:pixelated" xlink:href="{uri}"/></svg>')
            subprocess.run(["rsvg-convert", "--format=png", "-o", png_path, svg_path], check=True)
        print(png_path)


def contact_sheet(path):
    """Both tray states and every menu icon as the tray shows them, at 16, 22 and 24 pixels, on
    light and dark panel and menu backgrounds, one row per image with its role written beside it."""
    backgrounds = ["#ffffff", "#e8e8e8", "#2d2d2d", "#111111"]
    sizes = [16, 22, 24]
    cell, label_width, row = 32, 110, 32
    width = label_width + cell * len(sizes) * len(backgrounds)
    height = row * (len(SHOWN) + 1)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
             f'width="{width}" height="{height}"><rect width="{width}" height="{height}" fill="#ffffff"/>']
    x = label_width
    for background in backgrounds:
        for size in sizes:
            parts.append(f'<rect x="{x}" y="0" width="{cell}" height="{height}" fill="{background}"/>')
            ink = "#000000" if background in ("#ffffff", "#e8e8e8") else "#ffffff"
            parts.append(f'<text x="{x + cell // 2}" y="20" font-family="sans-serif" font-size="10" '
                         f'text-anchor="middle" fill="{ink}">{size}</text>')
            for index, (_, asset) in enumerate(SHOWN):
                with open(os.path.join(ASSETS, asset), "rb") as f:
                    href = "data:image/png;base64," + base64.b64encode(f.read()).decode()
                parts.append(f'<image x="{x + (cell - size) // 2}" y="{(index + 1) * row + (row - size) // 2}" '
                             f'width="{size}" height="{size}" xlink:href="{href}"/>')
            x += cell
    for index, (label, _) in enumerate(SHOWN):
        parts.append(f'<text x="6" y="{(index + 1) * row + 20}" font-family="sans-serif" font-size="12">{label}</text>')
    parts.append("</svg>")
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False, encoding="utf-8") as f:
        f.write("\n".join(parts))
        svg_path = f.name
    try:
        subprocess.run(["rsvg-convert", "--format=png", "-o", path, svg_path], check=True)
    finally:
        os.unlink(svg_path)
    print(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", metavar="DIR", help="also write preview sheets to DIR")
    parser.add_argument("--contact-sheet", metavar="PNG", help="also write a contact sheet to PNG")
    args = parser.parse_args()
    if shutil.which("rsvg-convert") is None:
        sys.exit("rsvg-convert not found (Debian: apt-get install librsvg2-bin)")
    render_assets()
    if args.preview:
        preview(args.preview)
    if args.contact_sheet:
        contact_sheet(args.contact_sheet)


if __name__ == "__main__":
    main()

# Shared by the vzdev shell tests: a temporary folder, an exact comparison
# and one-page PDFs made by Ghostscript.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect() { # expected actual
  [ "$1" = "$2" ] || { printf 'expected %s\n     got %s\n' "$1" "$2" >&2; exit 1; }
}

pdf() { # name, then one text line per argument; writes $work/<name>.pdf
  local name=$1 y=760
  shift
  {
    echo "%!PS"
    # Helvetica as usual, with the German letters at their Latin-1 places,
    # so that the lines may hold them.
    echo "/Helvetica findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall"
    echo "/Encoding StandardEncoding 256 array copy"
    for glyph in C4:Adieresis D6:Odieresis DC:Udieresis DF:germandbls E4:adieresis F6:odieresis FC:udieresis; do
      echo "dup 16#${glyph%%:*} /${glyph#*:} put"
    done
    echo "def currentdict end /Helvetica-German exch definefont 11 scalefont setfont"
    for line in "$@"; do
      echo "72 $y moveto ($line) show"
      y=$((y - 16))
    done
    echo "showpage"
  } | iconv -f UTF-8 -t LATIN1 >"$work/$name.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/$name.pdf" "$work/$name.ps"
}

picture_pdf() { # name; writes $work/<name>.pdf: a two-inch page filled by one
  # 300 x 300 gray ramp picture, as a scanner would leave it
  cat >"$work/$1.ps" <<'PS'
<< /PageSize [144 144] >> setpagedevice
/row 300 string def
0 1 299 { row exch dup 256 mod put } for
gsave 144 144 scale
300 300 8 [300 0 0 -300 0 300] { row } image
grestore
showpage
PS
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/$1.pdf" "$work/$1.ps"
}

hetzner_invoice() { # name
  pdf "$1" "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen" \
    "Rechnungsdatum: 05.03.2024" "Dedicated Server AX41, Maerz 2024, Betrag 39,00 EUR"
}

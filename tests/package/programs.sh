# Sourced by run.sh: real programs that reach an encoding through glibc's
# iconv, both ways, as installed.
#   programs_check ENCODING SAMPLE WANT_UTF8 NAME NAME_UTF8 WORK
# SAMPLE is a text in ENCODING whose UTF-8 is WANT_UTF8; NAME is a file name
# in ENCODING, NAME_UTF8 the same name in UTF-8.
# Each program must convert exactly: xmllint reads and writes an XML file
# declared in ENCODING, git keeps a working-tree-encoding file as UTF-8 and
# checks it out again, rsync --iconv renames files both ways, and vim reads
# and writes the file in ENCODING.
programs_check() {
  local enc=$1 sample=$2 want=$3 name=$4 utf8_name=$5 work=$6/programs-$1
  local of="of $(basename "$sample")"
  mkdir -p "$work"

  # xmllint: the document read in ENCODING and written as UTF-8 is the
  # document written in UTF-8, and the other way round, byte for byte.
  xml_doc() {  # encoding, text file
    printf '<?xml version="1.0" encoding="%s"?>\n<doc>' "$1"
    # & < > are ASCII bytes below 0x40, so never the second byte of a
    # double-byte character.
    LC_ALL=C sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$2"
    printf '</doc>\n'
  }
  xml_doc "$enc" "$sample" >"$work/doc.enc.xml"
  xml_doc UTF-8 "$want" >"$work/doc.utf8.xml"
  if xmllint --encode UTF-8 "$work/doc.enc.xml" >"$work/xml.utf8" 2>"$work/xml.err"; then
    same "xmllint reads encoding=\"$enc\" $of" "$work/xml.utf8" "$work/doc.utf8.xml"
  else
    fail "xmllint cannot read encoding=\"$enc\": $(head -c 300 "$work/xml.err")"
  fi
  if xmllint --encode "$enc" "$work/doc.utf8.xml" >"$work/xml.enc" 2>"$work/xml.err"; then
    same "xmllint --encode $enc $of" "$work/xml.enc" "$work/doc.enc.xml"
  else
    fail "xmllint --encode $enc: $(head -c 300 "$work/xml.err")"
  fi

  # git: a working-tree-encoding file is stored as UTF-8 and checked out in
  # its encoding again.
  local repo=$work/repo
  rm -rf "$repo"
  git_in() { env GIT_CONFIG_NOSYSTEM=1 HOME="$work" git -C "$repo" -c user.name=test -c user.email=test@localhost "$@"; }
  mkdir -p "$repo"
  git_in init -q
  printf '*.txt working-tree-encoding=%s\n' "$enc" >"$repo/.gitattributes"
  cp "$sample" "$repo/text.txt"
  if git_in add .gitattributes text.txt 2>"$work/git.err" && git_in commit -qm sample 2>>"$work/git.err"; then
    git_in cat-file blob HEAD:text.txt >"$work/git.blob"
    same "git stores a working-tree-encoding=$enc file as UTF-8 ($of)" "$work/git.blob" "$want"
    rm "$repo/text.txt"
    if git_in checkout -- text.txt 2>"$work/git.err"; then
      same "git checkout writes the file in $enc ($of)" "$repo/text.txt" "$sample"
    else
      fail "git checkout of a working-tree-encoding=$enc file: $(head -c 300 "$work/git.err")"
    fi
  else
    fail "git add of a working-tree-encoding=$enc file: $(head -c 300 "$work/git.err")"
  fi

  # rsync --iconv: a file name in ENCODING arrives in UTF-8, and back.
  local status
  rm -rf "$work/rsync"
  mkdir -p "$work/rsync/from"
  echo x >"$work/rsync/from/$name"
  status=0
  rsync -a --iconv="$enc,UTF-8" "$work/rsync/from/" "$work/rsync/utf8/" 2>"$work/rsync.err" || status=$?
  if ((status == 0)) && [[ -f $work/rsync/utf8/$utf8_name && $(ls "$work/rsync/utf8" | wc -l) -eq 1 ]]; then
    ok "rsync --iconv=$enc,UTF-8 gives the name in UTF-8"
  else
    fail "rsync --iconv=$enc,UTF-8 (exit $status): $(ls "$work/rsync/utf8" 2>&1 | head -c 200) $(head -c 300 "$work/rsync.err")"
  fi
  status=0
  rsync -a --iconv="UTF-8,$enc" "$work/rsync/utf8/" "$work/rsync/back/" 2>"$work/rsync.err" || status=$?
  if ((status == 0)) && [[ -f $work/rsync/back/$name && $(ls "$work/rsync/back" | wc -l) -eq 1 ]]; then
    ok "rsync --iconv=UTF-8,$enc gives the name in $enc again"
  else
    fail "rsync --iconv=UTF-8,$enc (exit $status): $(head -c 300 "$work/rsync.err")"
  fi

  # vim: reads the file in ENCODING, writes it as UTF-8, reads that, and
  # writes it in ENCODING again.
  rm -f "$work/vim.utf8" "$work/vim.enc"
  vim.basic -N -u NONE -i NONE -es --cmd 'set encoding=utf-8 fileformats=unix nofixendofline' \
    -c "edit ++enc=$enc $sample" -c "write ++enc=utf-8 $work/vim.utf8" \
    -c "edit! ++enc=utf-8 $work/vim.utf8" -c "write ++enc=$enc $work/vim.enc" -c 'qall!' \
    </dev/null >"$work/vim.out" 2>&1
  if [[ -f $work/vim.utf8 ]]; then same "vim reads $enc $of" "$work/vim.utf8" "$want"; else fail "vim wrote nothing from $enc: $(head -c 300 "$work/vim.out")"; fi
  if [[ -f $work/vim.enc ]]; then same "vim writes $enc $of" "$work/vim.enc" "$sample"; else fail "vim cannot write $enc: $(head -c 300 "$work/vim.out")"; fi
}

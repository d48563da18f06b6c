# bash completion for zebget                               -*- shell-script -*-
# Installed into share/bash-completion/completions; completes the options, file
# and folder names for the options that take one, and nothing for URLs.

_zebget() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  case $prev in
    -o | --output | --ca-certificate | --netrc-file | -i | --input-file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -P | --output-dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    -C | --continue-at)
      mapfile -t COMPREPLY < <(compgen -W "-" -- "$cur")
      return
      ;;
    --checksum)
      mapfile -t COMPREPLY < <(compgen -W "md5= sha256= sha512=" -- "$cur")
      compopt -o nospace 2>/dev/null
      return
      ;;
    -n | --connections | -j | --jobs | --tag | --md5 | --length | -H | --header | \
      -A | --user-agent | --retry | --limit-rate | --connect-timeout | --timeout | \
      -u | --user | --proxy | --tries | --retry-wait | --retry-max-wait | -e | --referer | -b | --cookie | \
      -m | --max-time | --progress-interval | --window)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    local opts="--output --remote-name --connections --continue --continue-at --force
      --no-clobber --create-dirs --tag --md5 --checksum --length --header --user-agent
      --referer --cookie --location --retry --limit-rate --connect-timeout --timeout
      --ca-certificate --insecure --location-trusted --input-file --jobs --user --netrc --netrc-file --proxy
      --output-dir --window --tries --retry-wait --retry-max-wait --max-time --no-tail-sharing
      --no-early-mirrors --no-validators --no-timestamps --content-disposition --xattr
      --quiet --silent --show-error --verbose --progress-interval --json --demo --help
      --version
      -o -O -n -c -C -H -A -e -b -L -k -i -j -u -P -m -J -q -s -S -v -h -V"
    mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
  fi
}
complete -F _zebget zebget

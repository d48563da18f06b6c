# The Markdown report of bench/compare.sh: medians with min-max of every
# case, the mirror and interruption tables, and the targets with their ratios.
# Input: the runs file (tab-separated), one line per run:
#   scenario label size conns tool round status wall cpu rss_kib sent md5 side mirrors requests
# Variables: cores; big, mid, small: the size labels of the files of S1/S5,
# S2-S4 and the memory case; mid_mib: the S2-S4 size in MiB; interrupt_after:
# seconds before the S4 interruption.

function add(key, metric, v) {
  n = ++cnt[key, metric]
  val[key, metric, n] = v
}

function sorted(key, metric,    n, i, j, t) {
  n = cnt[key, metric]
  for (i = 1; i <= n; i++) s[i] = val[key, metric, i]
  for (i = 2; i <= n; i++) {
    t = s[i]
    for (j = i - 1; j >= 1 && s[j] > t; j--) s[j + 1] = s[j]
    s[j + 1] = t
  }
  return n
}

function med(key, metric,    n) {
  n = sorted(key, metric)
  if (n == 0) return ""
  return (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
}

# "median (min-max)" with the given format.
function cell(key, metric, fmt,    n, m) {
  n = sorted(key, metric)
  if (n == 0) return "-"
  m = (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
  if (n == 1) return sprintf(fmt, m)
  return sprintf(fmt " (" fmt "-" fmt ")", m, s[1], s[n])
}

function mib(b) { return b / 1048576 }

function verdict(ok) { return ok ? "**met**" : "**missed**" }

function key_of(scen, label, n, tool) { return scen SUBSEP label SUBSEP n SUBSEP tool }

{
  key = key_of($1, $2, $4, $5)
  if (!(key in seen)) { seen[key] = 1; order[++nkeys] = key }
  size[key] = $3
  total[key]++
  if ($7 != "ok") { bad[key] = bad[key] (bad[key] == "" ? "" : ", ") $7; if ($7 != "ok-before-interrupt") next }
  good[key]++
  add(key, "mbs", $3 / $8 / 1e6)
  add(key, "wall", $8)
  add(key, "cpu", $9 * 1073741824 / $3)
  add(key, "rss", $10 / 1024)
  add(key, "sent", $11 / $3)
  add(key, "waste", ($11 - $3) * 100 / $3)
  add(key, "reqs", $15)
  if ($12 != "ok") md5bad[key]++
  if ($13 != "-") side[key] = $13
  nm = split($14, parts, ",")
  for (i = 1; i <= nm; i++) {
    if (parts[i] == "") continue
    split(parts[i], kv, "[=@]")
    add(key, "b_" kv[1], mib(kv[2]))
    add(key, "t_" kv[1], kv[3])
  }
}

END {
  print "## Medians (min-max)"
  print ""
  print "MB/s is 10^6 bytes per second; CPU is user + system time of the tool per GiB;"
  print "sent/size is what nginx sent (headers included) divided by the file size; requests"
  print "counts every request nginx logged for the run (HEAD included)."
  print ""
  print "| Scenario | Size | Conns | Tool | MB/s | Wall s | CPU s/GiB | Peak RSS MiB | Sent/size | Requests | Runs ok |"
  print "|---|---|---|---|---|---|---|---|---|---|---|"
  for (k = 1; k <= nkeys; k++) {
    key = order[k]
    split(key, f, SUBSEP)
    if (f[1] == "S4") continue
    print "| " f[1] " | " f[2] " | " f[3] " | " f[4] " | " cell(key, "mbs", "%.0f") " | " cell(key, "wall", "%.2f") \
      " | " cell(key, "cpu", "%.2f") " | " cell(key, "rss", "%.1f") " | " cell(key, "sent", "%.3f") \
      " | " cell(key, "reqs", "%.0f") " | " good[key] + 0 "/" total[key] (bad[key] != "" ? " (" bad[key] ")" : "") " |"
  }

  hdr = 0
  for (k = 1; k <= nkeys; k++) {
    key = order[k]
    split(key, f, SUBSEP)
    if (f[1] != "S3" && f[1] != "S3s") continue
    if (!hdr) {
      print ""
      print "## Mirrors (S3: fast mirror first, S3s: slow mirror first)"
      print ""
      print "Per connection: fast 16 MiB/s, mid 4 MiB/s, slow 512 KiB/s. Ideal: every connection on the fast"
      print "mirror, " mid_mib " MiB / (N x 16 MiB/s). Per mirror: MiB it sent, and when its last response ended"
      print "(seconds after the start; a mirror that ends long before the run is idle for the tail)."
      print ""
      print "| Scenario | Conns | Tool | Wall s | Ideal s | x ideal | fast MiB | mid MiB | slow MiB | fast ends s | mid ends s | slow ends s |"
      print "|---|---|---|---|---|---|---|---|---|---|---|---|"
      hdr = 1
    }
    ideal = mid_mib / 16 / f[3]
    w = med(key, "wall")
    print "| " f[1] " | " f[3] " | " f[4] " | " cell(key, "wall", "%.2f") " | " sprintf("%.1f", ideal) " | " \
      (w == "" ? "-" : sprintf("%.1f", w / ideal)) " | " cell(key, "b_fast", "%.0f") " | " cell(key, "b_mid", "%.0f") \
      " | " cell(key, "b_slow", "%.0f") " | " cell(key, "t_fast", "%.1f") " | " cell(key, "t_mid", "%.1f") \
      " | " cell(key, "t_slow", "%.1f") " |"
  }

  hdr = 0
  for (k = 1; k <= nkeys; k++) {
    key = order[k]
    split(key, f, SUBSEP)
    if (f[1] != "S4") continue
    if (!hdr) {
      print ""
      print "## Interrupted and resumed (S4)"
      print ""
      printf "SIGINT after %s s, then the same command again; the ideal total is %.1f s (5 x 8 MiB/s).\n", interrupt_after, mid_mib / 40
      print "Waste: bytes nginx sent over both runs beyond the file size."
      print ""
      print "| Tool | Conns | Total s | Waste % of size | Requests | CPU s/GiB | Final file | Side files left |"
      print "|---|---|---|---|---|---|---|---|"
      hdr = 1
    }
    print "| " f[4] " | " f[3] " | " cell(key, "wall", "%.2f") " | " cell(key, "waste", "%.2f") " | " cell(key, "reqs", "%.0f") " | " cell(key, "cpu", "%.2f") \
      " | " (good[key] + 0 == 0 ? "-" : (md5bad[key] ? md5bad[key] " wrong" : "correct")) \
      (bad[key] != "" ? " (" bad[key] ")" : "") " | " (side[key] != "" ? side[key] : "none") " |"
  }

  print ""
  print "## Targets"
  print ""
  print "| Target | Measured | Verdict |"
  print "|---|---|---|"
  for (ni = 1; ni <= 2; ni++) {
    n = ni == 1 ? 5 : 10
    z = key_of("S1", big, n, "zebget"); a = key_of("S1", big, n, "aria2c"); c = key_of("S1", big, 1, "curl")
    zs = key_of("S1", small, n, "zebget")
    if (!(z in seen)) continue
    if (a in seen && med(a, "mbs") > 0) {
      r = med(z, "mbs") / med(a, "mbs")
      printf "| S1 n=%d: MB/s >= 1.3 x aria2c | %.2f x (%.0f vs %.0f) | %s |\n", n, r, med(z, "mbs"), med(a, "mbs"), verdict(r >= 1.3)
      r = med(z, "cpu") / med(a, "cpu")
      printf "| S1 n=%d: CPU s/GiB <= 0.8 x aria2c | %.2f x (%.2f vs %.2f) | %s |\n", n, r, med(z, "cpu"), med(a, "cpu"), verdict(r <= 0.8)
      printf "| S1 n=%d: peak RSS <= aria2c | %.1f vs %.1f MiB | %s |\n", n, med(z, "rss"), med(a, "rss"), verdict(med(z, "rss") <= med(a, "rss"))
    }
    if (c in seen && med(c, "mbs") > 0) {
      r = med(z, "mbs") / med(c, "mbs")
      printf "| S1 n=%d: MB/s >= curl single stream | %.2f x (%.0f vs %.0f) | %s |\n", n, r, med(z, "mbs"), med(c, "mbs"), verdict(r >= 1)
    }
    if (zs in seen) {
      d = med(z, "rss") - med(zs, "rss")
      printf "| S1 n=%d: RSS flat, %s vs %s within 2 MiB | %.1f vs %.1f MiB (%+.1f) | %s |\n", n, big, small, med(z, "rss"), med(zs, "rss"), d, verdict(d <= 2 && d >= -2)
    }
  }
  z = key_of("S2", mid, 10, "zebget"); a = key_of("S2", mid, 10, "aria2c")
  if (z in seen) {
    ideal = 80 * 1.048576
    r = med(z, "mbs") / ideal
    printf "| S2: >= 95 %% of the 80 MiB/s ideal | %.1f %% (%.1f of %.1f MB/s) | %s |\n", r * 100, med(z, "mbs"), ideal, verdict(r >= 0.95)
    if (a in seen) printf "| S2: >= aria2c | %.1f vs %.1f MB/s | %s |\n", med(z, "mbs"), med(a, "mbs"), verdict(med(z, "mbs") >= med(a, "mbs"))
  }
  # Streaming: zebget -o - into wc -c against zebget to a file and curl.
  z = key_of("S1p", big, 10, "zebget"); p = key_of("S1p", big, 10, "zebget-wc")
  if (z in seen && p in seen && med(z, "mbs") > 0) {
    r = med(p, "mbs") / med(z, "mbs")
    printf "| S1p: -o - \\| wc -c >= 80 %% of MB/s to a file | %.1f %% (%.0f vs %.0f) | %s |\n", r * 100, med(p, "mbs"), med(z, "mbs"), verdict(r >= 0.8)
  }
  p = key_of("S1p", big, 10, "zebget-null"); c = key_of("S1p", big, 10, "curl-wc")
  if (z in seen && p in seen && med(z, "mbs") > 0)
    printf "| S1p: -o - >/dev/null (no pipe), against to a file (report) | %.1f %% (%.0f vs %.0f) | - |\n", med(p, "mbs") * 100 / med(z, "mbs"), med(p, "mbs"), med(z, "mbs")
  if (z in seen && c in seen && med(z, "mbs") > 0)
    printf "| S1p: curl \\| wc -c, the pipe's own bound, against to a file (report) | %.1f %% (%.0f vs %.0f) | - |\n", med(c, "mbs") * 100 / med(z, "mbs"), med(c, "mbs"), med(z, "mbs")
  for (pi = 1; pi <= 2; pi++) {
    p = key_of("S1p", big, 10, pi == 1 ? "zebget-wc" : "zebget-slow")
    if (!(p in seen) || med(p, "rss") == "") continue
    printf "| S1p: peak RSS < 64 MiB window + 32 MiB, %s | %.1f MiB | %s |\n", (pi == 1 ? "into wc -c" : "reader at 20 MiB/s"), med(p, "rss"), verdict(med(p, "rss") < 96)
  }
  z = key_of("S2p", mid, 10, "zebget"); p = key_of("S2p", mid, 10, "zebget-wc"); c = key_of("S2p", mid, 10, "curl-wc")
  if (z in seen && p in seen && med(z, "wall") > 0) {
    r = med(p, "wall") / med(z, "wall")
    printf "| S2p: -o - \\| wc -c time <= 1.1 x to a file | %.2f x (%.2f vs %.2f s) | %s |\n", r, med(p, "wall"), med(z, "wall"), verdict(r <= 1.1)
    if (c in seen && med(p, "wall") > 0) {
      r = med(c, "wall") / med(p, "wall")
      printf "| S2p: curl \\| wc -c takes >= 8 x as long | %.1f x (%.2f vs %.2f s) | %s |\n", r, med(c, "wall"), med(p, "wall"), verdict(r >= 8)
    }
  }
  z = key_of("S4", mid, 5, "zebget")
  if (z in seen) {
    printf "| S4: final file correct | %s | %s |\n", (good[z] + 0) "/" total[z] " runs correct", verdict(good[z] == total[z] && !md5bad[z])
    printf "| S4: no side file | %s | %s |\n", (side[z] != "" ? side[z] : "none"), verdict(side[z] == "")
    printf "| S4: waste <= 1 %% of the size | %.2f %% | %s |\n", med(z, "waste"), verdict(med(z, "waste") <= 1)
  }
  z = key_of("S5", big, 5, "zebget"); a = key_of("S5", big, 5, "aria2c"); c = key_of("S5", big, 1, "curl")
  if (z in seen) {
    note = cores >= 8 ? "" : sprintf(" (only %d cores: figure reported, target not judged)", cores)
    if (c in seen && med(c, "mbs") > 0) {
      r = med(z, "mbs") / med(c, "mbs")
      printf "| S5 n=5: >= 1.5 x curl single-stream HTTPS | %.2f x (%.0f vs %.0f)%s | %s |\n", r, med(z, "mbs"), med(c, "mbs"), note, (cores >= 8 ? verdict(r >= 1.5) : "-")
    }
    if (a in seen && med(a, "mbs") > 0) {
      r = med(z, "mbs") / med(a, "mbs")
      printf "| S5 n=5: >= 1.5 x aria2c HTTPS | %.2f x (%.0f vs %.0f)%s | %s |\n", r, med(z, "mbs"), med(a, "mbs"), note, (cores >= 8 ? verdict(r >= 1.5) : "-")
    }
  }
  for (ki = 1; ki <= 2; ki++) {
    kind = ki == 1 ? "md5" : "sha256"
    lim = key_of("S6", big "-" kind, 1, "limit"); c = key_of("S6", big "-" kind, 1, "curl")
    if (!(lim in seen) || med(lim, "wall") == "") continue
    note = cores >= 4 ? "" : sprintf(" (only %d cores: figure reported, target not judged)", cores)
    for (ni = 1; ni <= 2; ni++) {
      n = ni == 1 ? 5 : 10
      z = key_of("S6", big "-" kind, n, "zebget"); a = key_of("S6", big "-" kind, n, "aria2c")
      if (!(z in seen) || med(z, "wall") == "") continue
      r = med(z, "wall") / med(lim, "wall")
      printf "| S6 %s n=%d: wall <= 1.1 x the one-pass limit | %.2f x (%.2f vs %.2f s)%s | %s |\n", kind, n, r, med(z, "wall"), med(lim, "wall"), note, (cores >= 4 ? verdict(r <= 1.1) : "-")
      if (c in seen && med(c, "wall") != "")
        printf "| S6 %s n=%d: faster than curl through tee | %.2f vs %.2f s | %s |\n", kind, n, med(z, "wall"), med(c, "wall"), verdict(med(z, "wall") < med(c, "wall"))
      if (a in seen && med(a, "wall") != "")
        printf "| S6 %s n=%d: faster than aria2c | %.2f vs %.2f s | %s |\n", kind, n, med(z, "wall"), med(a, "wall"), verdict(med(z, "wall") < med(a, "wall"))
    }
  }
  for (si = 1; si <= 2; si++) {
    sc = si == 1 ? "S3" : "S3s"
    for (ni = 1; ni <= 2; ni++) {
      n = ni == 1 ? 5 : 10
      z = key_of(sc, mid, n, "zebget")
      if (!(z in seen) || med(z, "wall") == "") continue
      printf "| %s n=%d: time against the ideal %.1f s (report) | %.2f s = %.1f x; fast/mid/slow %.0f/%.0f/%.0f MiB | - |\n", sc, n, mid_mib / 16 / n, med(z, "wall"), med(z, "wall") / (mid_mib / 16 / n), med(z, "b_fast"), med(z, "b_mid"), med(z, "b_slow")
    }
  }
}

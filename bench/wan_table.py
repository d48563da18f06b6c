"""The table of one bench/wan.sh scenario from its raw rows (tab-separated)."""
import csv
import statistics as st
import sys

rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
order, groups = [], {}
for r in rows:
    key = (r["tool"], int(r["n"]))
    if key not in groups:
        groups[key] = []
        order.append(key)
    groups[key].append(r)

print("| tool | conns | wall s | MB/s | sent/size | requests | md5 ok | rc != 0 | retrans |")
print("|---|---|---|---|---|---|---|---|---|")
for key in order:
    g = groups[key]
    wall = [float(r["wall_s"]) for r in g]
    mbps = [float(r["MBps"]) for r in g]
    ratio = [float(r["ratio"]) for r in g]
    reqs = [int(r["reqs"]) for r in g]
    ok = sum(r["md5ok"] == "yes" for r in g)
    bad = [r["rc"] for r in g if r["rc"] != "0"]
    retrans = [int(r["retrans"]) for r in g]
    print(
        f"| {key[0]} | {key[1]} | {st.median(wall):.2f} ({min(wall):.2f}-{max(wall):.2f}) "
        f"| {st.median(mbps):.2f} | {st.mean(ratio):.3f} ({max(ratio):.3f}) "
        f"| {st.median(reqs):g} ({min(reqs)}-{max(reqs)}) | {ok}/{len(g)} "
        f"| {','.join(bad) or '-'} | {st.median(retrans):g} |"
    )

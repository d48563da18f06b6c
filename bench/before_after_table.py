#!/usr/bin/env python3
"""The table of bench/before_after.sh: reads the per-pass results files of
compare.sh (before-N.md, after-N.md) and prints, per case, the median MB/s
and CPU s/GiB of each binary and their change."""
import glob
import os
import statistics
import sys


def rows(path):
    """(scenario, size, conns) -> (MB/s, CPU s/GiB) of zebget's rows."""
    found = {}
    for line in open(path):
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 7 or cells[3] != 'zebget' or not cells[2].isdigit():
            continue
        first = lambda cell: float(cell.split()[0])
        try:
            found[(cells[0], cells[1], int(cells[2]))] = (first(cells[4]), first(cells[6]))
        except ValueError:
            continue
    return found


def main():
    folder, before_bin, after_bin = sys.argv[1:4]
    passes = {'before': [], 'after': []}
    for which in passes:
        for path in sorted(glob.glob(os.path.join(folder, which + '-*.md'))):
            passes[which].append(rows(path))
    cases = sorted({k for p in passes['before'] + passes['after'] for k in p})
    print('# zebget before and after, interleaved passes of bench/compare.sh\n')
    print(f'- before: `{before_bin}`')
    print(f'- after: `{after_bin}`')
    print(f"- passes: {len(passes['before'])} each, alternating within every round; medians\n")
    print('| Case | Size | Conns | MB/s before | MB/s after | change | CPU s/GiB before '
          '| after | change | runs |')
    print('|---|---|---|---|---|---|---|---|---|---|')
    for case in cases:
        b = [p[case] for p in passes['before'] if case in p]
        a = [p[case] for p in passes['after'] if case in p]
        if not b or not a:
            continue
        mb_b, mb_a = statistics.median(x[0] for x in b), statistics.median(x[0] for x in a)
        cpu_b, cpu_a = statistics.median(x[1] for x in b), statistics.median(x[1] for x in a)
        change = lambda new, old: f'{(new - old) / old * 100:+.1f} %' if old else '-'
        print(f'| {case[0]} | {case[1]} | {case[2]} | {mb_b:g} | {mb_a:g} | {change(mb_a, mb_b)} '
              f'| {cpu_b:.2f} | {cpu_a:.2f} | {change(cpu_a, cpu_b)} | {len(b)}/{len(a)} |')


if __name__ == '__main__':
    main()

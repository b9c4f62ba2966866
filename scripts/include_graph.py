# Include graph over a git revision: circles among app/'s header/source pairs, and the plug-in
# folders' includes of app/ outside app/contracts/.
# Usage: python3 scripts/include_graph.py [revision]   (run from the project root)
import re, subprocess, sys
from collections import defaultdict
rev = sys.argv[1] if len(sys.argv) > 1 else 'HEAD'
files = [f for f in subprocess.run(['git', 'ls-tree', '-r', '--name-only', rev], capture_output=True, text=True).stdout.split()
         if re.search(r'\.(h|cpp)$', f)]
fileset = set(files)
edges = defaultdict(set)
raw = []
for f in files:
    text = subprocess.run(['git', 'show', f'{rev}:{f}'], capture_output=True, text=True, errors='replace').stdout
    for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
        if inc in fileset:
            raw.append((f, inc))
            a, b = re.sub(r'\.(h|cpp)$', '', f), re.sub(r'\.(h|cpp)$', '', inc)
            if a != b:
                edges[a].add(b)
def sccs(nodes):
    index, low, stack, on, out, i = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(100000)
    def visit(v):
        index[v] = low[v] = i[0]; i[0] += 1; stack.append(v); on.add(v)
        for w in edges[v]:
            if w not in nodes: continue
            if w not in index: visit(w); low[v] = min(low[v], low[w])
            elif w in on: low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop(); on.discard(w); comp.append(w)
                if w == v: break
            if len(comp) > 1: out.append(sorted(comp))
    for v in nodes:
        if v not in index: visit(v)
    return out
nodes = set(re.sub(r'\.(h|cpp)$', '', f) for f in files if not f.startswith(('tests/', 'fuzz/', 'bench/')))
for scope in ['app/', '']:
    circles = sccs({n for n in nodes if n.startswith(scope)})
    print(f'circles among {"app/" if scope else "all non-test"} pairs: {len(circles)}')
    for c in circles: print('  ', len(c), ' '.join(c))
bad = [(f, inc) for f, inc in raw if f.split('/')[0] in ('dialogs', 'tools', 'output', 'masking', 'album')
       and inc.startswith('app/') and not inc.startswith('app/contracts/')]
print('plug-in includes of app/ outside app/contracts/:', len(bad))
for f, inc in bad: print('  ', f, '->', inc)
lower = [(f, inc) for f, inc in raw if f.split('/')[0] in ('core', 'formats', 'algorithms', 'platform', 'ui', 'app')
         and inc.split('/')[0] in ('dialogs', 'tools', 'output', 'masking', 'album') and f != 'app/main.cpp']
print('lower folders including plug-in folders (app/main.cpp aside):', len(lower))
for f, inc in lower: print('  ', f, '->', inc)

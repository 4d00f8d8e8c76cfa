#!/usr/bin/env python3
"""Proposes unity groups for retopo_unity_groups() (cmake/Modules.cmake).

usage: unity_groups.py [--batch N] SOURCE...
       unity_groups.py --check CMakeLists.txt...

Reads each source (comments and literals stripped) and collects its file-scope names: everything declared
in an anonymous namespace, static functions and variables, and namespace-scope constants, aliases and
namespace aliases. Two sources may share a unit only if neither uses (anywhere, as any identifier) a name
the other declares at file scope; that is stricter than needed, so that no call or name lookup can find a
declaration from another source of its unit. Sources with a file-scope using-directive or a #define/#undef
stay on their own. Prints the groups (greedily, in the given order, at most N sources each; default 8) as
GROUP lines, then the sources left on their own. --check reads the retopo_unity_groups() calls of the
given CMake files and reports every group whose sources no longer pass these rules (exit status 1)."""
import re,sys
def strip(text):
    # remove comments, string and char literals (keeps newlines)
    out=[];i=0;n=len(text)
    while i<n:
        c=text[i]
        if text.startswith('//',i):
            j=text.find('\n',i); i=n if j<0 else j
        elif text.startswith('/*',i):
            j=text.find('*/',i+2); i=n if j<0 else j+2; out.append(' ')
        elif c=='R' and text.startswith('R"',i):
            m=re.match(r'R"([^(]*)\(',text[i:]); d=m.group(1); j=text.find(')'+d+'"',i); out.append('""'); i=j+len(d)+2
        elif c=='"' or (c=="'" and not (i>0 and text[i-1].isalnum())):
            j=i+1
            while j<n and text[j]!=c:
                j+= 2 if text[j]=='\\' else 1
            out.append('""'); i=j+1
        else:
            out.append(c); i+=1
    return ''.join(out)
IDENT=re.compile(r'[A-Za-z_]\w*')
KW=set('''alignas alignof and asm auto bool break case catch char class const constexpr consteval constinit const_cast continue
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline int long
mutable namespace new noexcept not nullptr operator or private protected public register reinterpret_cast return short signed
sizeof static static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename union
unsigned using virtual void volatile while std size_t override final'''.split())
def analyse(path):
    raw=open(path).read()
    problems=[]
    for line in raw.splitlines():
        s=line.strip()
        if re.match(r'#\s*(define|undef)\b',s):
            problems.append(s)
    t=strip(raw)
    t=re.sub(r'^\s*#.*$','',t,flags=re.M)
    t=re.sub(r"\b\d[\w.']*",'0',t)
    used=set(IDENT.findall(t))-KW
    declared=set()
    # walk braces; track which brace levels are namespaces and whether anonymous
    stack=[]  # entries: ('ns',anon) or ('other',)
    toks=re.finditer(r'[{};]',t)
    stmt_start=0
    for m in toks:
        ch=m.group(); seg=t[stmt_start:m.start()]
        in_ns=all(e[0]=='ns' for e in stack)
        anon=any(e[0]=='ns' and e[1] for e in stack)
        if in_ns:
            segs=seg.strip()
            if re.match(r'^using\s+namespace\b',segs) and ch==';':
                problems.append('using-directive: '+' '.join(segs.split()))
            if anon or re.match(r'^(static)\b',segs):
                # declared names: identifier before '(' at depth 0 of parens, after class/struct/enum/using, before = { ; [
                d=0;names=set();prev=None
                for mm in re.finditer(r'[A-Za-z_]\w*|[()<>\[\]=,{;]|::',segs+' ;'):
                    tok=mm.group()
                    if tok=='(' :
                        if d==0 and prev and IDENT.fullmatch(prev) and prev not in KW: names.add(prev)
                        d+=1
                    elif tok==')': d-=1
                    elif tok in ('=','[',';') and d==0 and prev and IDENT.fullmatch(prev) and prev not in KW: names.add(prev)
                    prev=tok
                for mm in re.finditer(r'\b(?:class|struct|enum(?:\s+class)?|union|using|typedef\b.*?)\s+([A-Za-z_]\w*)',segs):
                    names.add(mm.group(1))
                if ch=='{' and not re.match(r'^namespace\b',segs):
                    mm=re.search(r'([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^:].*)?$',segs)
                    if mm and mm.group(1) not in KW: names.add(mm.group(1))
                    mm=re.search(r'([A-Za-z_]\w*)\s*$',segs)
                    if mm and mm.group(1) not in KW: names.add(mm.group(1))
                declared|=names-KW
            else:
                for mm in re.finditer(r'^(?:using\s+([A-Za-z_]\w*)\s*=|namespace\s+([A-Za-z_]\w*)\s*=|typedef\b.*?([A-Za-z_]\w*)\s*$)',segs):
                    declared.update(x for x in mm.groups() if x)
                if ch==';' and re.match(r'^(?:static\s+|inline\s+)*(?:const|constexpr)\b',segs) and '(' not in segs.split('=')[0]:
                    mm=re.search(r'([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=|\{|$)',segs.split('=')[0]+'=')
                    if mm: declared.add(mm.group(1))
        if ch=='{':
            segs=seg.strip()
            mm=re.search(r'(?:^|\s)namespace\s*([\w:]*)\s*$',segs)
            if mm and in_ns: stack.append(('ns',mm.group(1)==''))
            else: stack.append(('other',))
        elif ch=='}':
            if stack: stack.pop()
        stmt_start=m.end()
    return declared,used,problems
def compatible(a,b):
    return not (a[0] & b[1]) and not (b[0] & a[1])
def check(cmake_files):
    import os
    bad=0
    for cm in cmake_files:
        d=os.path.dirname(os.path.abspath(cm))
        text=re.sub(r'#.*','',open(cm).read())
        for call in re.finditer(r'retopo_unity_groups\(\s*(\S+)(.*?)\)',text,re.S):
            for g in call.group(2).split('GROUP')[1:]:
                srcs=[os.path.join(d,x) for x in g.split()]
                info={x:analyse(x) for x in srcs}
                for i,x in enumerate(srcs):
                    if info[x][2]:
                        bad+=1; print(f'{cm}: {call.group(1)}: {os.path.relpath(x,d)}: {info[x][2][0]}')
                    for y in srcs[i+1:]:
                        if not compatible(info[x],info[y]):
                            common=sorted((info[x][0]&info[y][1])|(info[y][0]&info[x][1]))
                            bad+=1; print(f'{cm}: {call.group(1)}: {os.path.relpath(x,d)} and {os.path.relpath(y,d)} share {", ".join(common[:5])}')
    return 1 if bad else 0
def main():
    args=sys.argv[1:]; batch=8
    if args and args[0]=='--check': sys.exit(check(args[1:]))
    if args and args[0]=='--batch': batch=int(args[1]); args=args[2:]
    info={p:analyse(p) for p in args}
    excluded=[p for p in args if info[p][2]]
    groups=[]
    for p in args:
        if p in excluded: continue
        d,u,_=info[p]
        for g in groups:
            if len(g)>=batch: continue
            if all(not(d & info[q][1]) and not(info[q][0] & u) for q in g):
                g.append(p); break
        else: groups.append([p])
    for g in groups:
        if len(g)>1: print('  GROUP '+' '.join(g))
    for g in groups:
        if len(g)==1: print('# alone: '+g[0])
    for p in excluded: print('# alone: '+p+' ('+'; '.join(info[p][2][:2])+')')
if __name__=='__main__': main()

// The page's import graph between its source files, read with the TypeScript parser, and the rules
// its top-level folders keep. The shell frames the pages, so a page never reaches back into the shell;
// lib (plain helpers) and components (shared React components) serve pages and shell alike and so
// import neither. Folders depend one way only: a cycle between two of them means neither can be
// understood, or loaded lazily, without the other.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix } from 'node:path';
import ts from 'typescript';

/** One import, with both files relative to the source root and '/'-separated. */
export interface ImportEdge {
  from: string;
  to: string;
}

export interface ImportGraph {
  edges: ImportEdge[];
  /** Relative imports that name no file: a broken path, or a form the reader does not understand. */
  unresolved: { from: string; specifier: string }[];
}

/** What each folder may not import; a file at the top of the source root is a folder of its own. */
export const FORBIDDEN_IMPORTS: Record<string, readonly string[]> = {
  pages: ['shell'],
  lib: ['pages', 'shell'],
  components: ['pages', 'shell'],
};

/**
 * Every module a source text names: static imports and re-exports (type-only ones too, which tie
 * the files together just the same), dynamic import() calls and import('...') types.
 */
export function importSpecifiers(fileName: string, text: string): string[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      if (ts.isStringLiteral(node.moduleSpecifier)) found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [argument] = node.arguments;
      if (argument && ts.isStringLiteralLike(argument)) found.push(argument.text);
    } else if (ts.isImportTypeNode(node)) {
      const argument = node.argument;
      if (ts.isLiteralTypeNode(argument) && ts.isStringLiteral(argument.literal)) found.push(argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function sourceFiles(root: string, dir = root): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(root, full);
    return /\.tsx?$/.test(name) ? [posix.relative(root.split('\\').join('/'), full.split('\\').join('/'))] : [];
  });
}

/** The file a relative specifier names, relative to the root; null for a package or a missing file. */
function resolveImport(root: string, from: string, specifier: string): string | null {
  const base = posix.normalize(posix.join(posix.dirname(from), specifier));
  const candidates = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`];
  return candidates.find((candidate) => existsSync(join(root, candidate)) && statSync(join(root, candidate)).isFile()) ?? null;
}

/** The graph of every .ts and .tsx file under root, tests included: they are held to the same rules. */
export function readImportGraph(root: string): ImportGraph {
  const graph: ImportGraph = { edges: [], unresolved: [] };
  for (const from of sourceFiles(root)) {
    const text = readFileSync(join(root, from), 'utf8');
    for (const specifier of importSpecifiers(from, text)) {
      if (!specifier.startsWith('./') && !specifier.startsWith('../')) continue;
      const to = resolveImport(root, from, specifier);
      if (to === null || to.startsWith('../')) graph.unresolved.push({ from, specifier });
      else graph.edges.push({ from, to });
    }
  }
  return graph;
}

export function folderOf(file: string): string {
  return file.split('/')[0];
}

/** The imports that break FORBIDDEN_IMPORTS, as "from -> to" lines. */
export function forbiddenImports(edges: readonly ImportEdge[]): string[] {
  return edges
    .filter((edge) => FORBIDDEN_IMPORTS[folderOf(edge.from)]?.includes(folderOf(edge.to)))
    .map((edge) => `${edge.from} -> ${edge.to}`);
}

/**
 * The groups of folders that import each other in a circle (strongly connected components of the
 * folder graph with more than one folder), each with the imports that close it.
 */
export function folderCycles(edges: readonly ImportEdge[]): { folders: string[]; imports: string[] }[] {
  const next = new Map<string, Set<string>>();
  for (const edge of edges) {
    const [a, b] = [folderOf(edge.from), folderOf(edge.to)];
    if (!next.has(a)) next.set(a, new Set());
    if (!next.has(b)) next.set(b, new Set());
    if (a !== b) next.get(a)!.add(b);
  }

  // Tarjan's algorithm; the folder graph is a handful of nodes, so recursion depth is no concern.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const connect = (folder: string) => {
    index.set(folder, index.size);
    low.set(folder, index.get(folder)!);
    stack.push(folder);
    onStack.add(folder);
    for (const target of next.get(folder)!) {
      if (!index.has(target)) {
        connect(target);
        low.set(folder, Math.min(low.get(folder)!, low.get(target)!));
      } else if (onStack.has(target)) {
        low.set(folder, Math.min(low.get(folder)!, index.get(target)!));
      }
    }
    if (low.get(folder) === index.get(folder)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== folder);
      if (group.length > 1) groups.push(group.sort());
    }
  };
  for (const folder of [...next.keys()].sort()) if (!index.has(folder)) connect(folder);

  return groups.map((folders) => ({
    folders,
    imports: edges
      .filter((edge) => folderOf(edge.from) !== folderOf(edge.to))
      .filter((edge) => folders.includes(folderOf(edge.from)) && folders.includes(folderOf(edge.to)))
      .map((edge) => `${edge.from} -> ${edge.to}`),
  }));
}

/** The source root of the page; the test runner starts in the page's folder. */
export function sourceRoot(): string {
  return join(process.cwd(), 'src');
}

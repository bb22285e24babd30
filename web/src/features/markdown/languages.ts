// Language of a file by its name, and of a fenced code block by its info string.
export const LANGUAGE_BY_EXTENSION: Record<string, string> = {
  ts: 'typescript', tsx: 'tsx', js: 'javascript', jsx: 'jsx', rs: 'rust', css: 'css', html: 'html',
  json: 'json', md: 'markdown', yaml: 'yaml', yml: 'yaml', toml: 'toml', sh: 'shellscript',
  py: 'python', go: 'go', java: 'java', c: 'c', cpp: 'cpp', h: 'c', rb: 'ruby', swift: 'swift',
  kt: 'kotlin', sql: 'sql', graphql: 'graphql', dockerfile: 'dockerfile', xml: 'xml', svg: 'xml',
};

// The 24 distinct grammars the highlighter loads.
export const HIGHLIGHTER_LANGUAGES = [...new Set(Object.values(LANGUAGE_BY_EXTENSION))];

export function languageForPath(path: string): string {
  const name = path.split('/').pop() ?? '';
  if (name.toLowerCase() === 'dockerfile') return 'dockerfile';
  const dot = name.lastIndexOf('.');
  const ext = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  return LANGUAGE_BY_EXTENSION[ext] ?? 'text';
}

const ALIASES: Record<string, string> = {
  js: 'javascript', ts: 'typescript', rb: 'ruby', py: 'python', sh: 'shellscript', bash: 'shellscript',
  zsh: 'shellscript', shell: 'shellscript', md: 'markdown', yml: 'yaml',
};

export function languageForFence(info: string): string {
  const lang = info.trim().toLowerCase();
  if (lang === '') return 'text';
  return ALIASES[lang] ?? lang;
}

export function languageLabel(language: string): string {
  if (language === 'text') return 'Plain Text';
  return language.charAt(0).toUpperCase() + language.slice(1);
}

export function formatSize(bytes: number): string {
  if (bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${units[unit]}`;
}

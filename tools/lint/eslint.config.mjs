// Lint rules for the page scripts and the test pages' helpers. The scripts
// run as classic scripts at document start in a browser page; placeholders
// (__TEMPLATE_x__, __RAW_x__) are spliced in at build time and are globals
// here, and spliced fragments (a function expression, a statement list) are
// linted for what they are.
import globals from 'globals';
import js from '@eslint/js';

const placeholders = {};
for (const name of [
  '__TEMPLATE_invoke_key__', '__TEMPLATE_os_name__', '__TEMPLATE_fetch_channel_data_command__',
  '__TEMPLATE_protocol_scheme__', '__TEMPLATE_pattern__', '__TEMPLATE_isolation_origin__',
  '__TEMPLATE_window_label__', '__TEMPLATE_webview_label__', '__TEMPLATE_sep__', '__TEMPLATE_delimiter__',
  '__RAW_payload_converter__', '__RAW_freeze_prototype__', '__RAW_pattern__', '__RAW_pattern_router__',
  '__RAW_event_registry__', '__RAW_private_line__', '__RAW_uncurry__',
]) {
  placeholders[name] = 'readonly';
}

export default [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, ...placeholders },
    },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
      'no-unused-expressions': 'error',
      eqeqeq: 'error',
    },
  },
  {
    // The core's bare __RAW_x__ lines stand for statement lists spliced in;
    // the private line and uncurry are bare expressions, spliced in as such.
    files: ['src/bridge/scripts/core.js', 'src/bridge/scripts/private-line.js', 'src/bridge/scripts/uncurry.js'],
    rules: { 'no-unused-expressions': 'off' },
  },
  {
    // Node scripts that drive tests.
    files: ['tests/**/*_harness.js', 'tests/**/*_fuzz.js', 'tools/url-differential/*.js', 'tools/seeded-random.js'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
];

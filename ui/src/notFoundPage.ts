// The not-found page, self-contained (no script, no stylesheet of its own) so it renders the same
// under "/404.html" and "/404/index.html". The build writes it to both paths.
export const NOT_FOUND_PAGE = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <meta name="robots" content="noindex" />
    <title>Page not found · Quorvane SQL</title>
    <style>
      :root {
        color-scheme: light dark;
        --body: #ffffff;
        --text: #000000;
        --dimmed: #868e96;
        --border: #dee2e6;
        --accent: #228be6;
        --accent-text: #ffffff;
      }
      @media (prefers-color-scheme: dark) {
        :root {
          --body: #242424;
          --text: #c9c9c9;
          --dimmed: #828282;
          --border: #424242;
          --accent: #1971c2;
        }
      }
      html,
      body {
        height: 100%;
        margin: 0;
      }
      body {
        display: flex;
        flex-direction: column;
        background: var(--body);
        color: var(--text);
        font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
        font-size: 16px;
        line-height: 1.55;
        -webkit-font-smoothing: antialiased;
      }
      header {
        padding: 10px 12px;
        border-bottom: 1px solid var(--border);
        font-weight: 700;
        font-size: 14px;
      }
      main {
        flex: 1;
        display: flex;
        align-items: center;
        justify-content: center;
        padding: 32px;
      }
      section {
        max-width: 480px;
      }
      .code {
        margin: 0;
        color: var(--dimmed);
        font-size: 14px;
        font-weight: 600;
        letter-spacing: 0.04em;
      }
      h1 {
        margin: 4px 0 8px;
        font-size: 26px;
        line-height: 1.3;
      }
      p {
        margin: 0 0 20px;
        color: var(--dimmed);
      }
      a {
        display: inline-block;
        padding: 0 16px;
        height: 36px;
        line-height: 36px;
        border-radius: 4px;
        background: var(--accent);
        color: var(--accent-text);
        font-size: 14px;
        font-weight: 600;
        text-decoration: none;
      }
      a:hover {
        filter: brightness(0.92);
      }
      a:focus-visible {
        outline: 2px solid var(--accent);
        outline-offset: 2px;
      }
    </style>
  </head>
  <body>
    <header>Quorvane SQL</header>
    <main>
      <section>
        <p class="code">404</p>
        <h1>Page not found</h1>
        <p>This part of Quorvane SQL does not exist. Your queries, drafts and open databases are where you left them.</p>
        <a href="/">Back to the workspace</a>
      </section>
    </main>
  </body>
</html>
`;
